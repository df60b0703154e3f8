/*
 * Runs two static text helpers of BaseAnalyser over tables of input and expected output: one cuts
 * a full package name down to its bare name, the other turns HTML fragments and JVM-style
 * signatures into dotted plain text. Each loop prints the input on a mismatch, so a failing row
 * names itself.
 */
#include "uplift_probe/analyse/base_analyser.hpp"

#include <gtest/gtest.h>

namespace vx::probe::analyse {
namespace {

TEST(BaseAnalyser, RpmPackageName) {
    // Two hyphens with text around them are needed, otherwise the input comes back unchanged.
    // "a-b--c" gives "a" because the middle part may be "b-".
    const std::pair<const char*, const char*> cases[] = {
        {"bash-5.1.8-6.x86_64", "bash"},
        {"python3-requests-2.25.1-1.noarch", "python3-requests"},
        {"a-b-c", "a"},
        {"foo-1.0", "foo-1.0"},
        {"bash", "bash"},
        {"", ""},
        // Against Python's re.match(r"(.+)-.+-.+", text).
        {"a--b", "a--b"},
        {"-a-b", "-a-b"},
        {"ab-c-", "ab-c-"},
        {"a-b--c", "a"},
        {"a-b-c-d", "a-b"},
        {"a-b-c\nx-y-z", "a"},
        {"a-b-\n-c", "a-b-\n-c"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(BaseAnalyser::get_rpm_package_name(in), out) << in;
    // A name of any length (the check reads names from outside).
    EXPECT_EQ(BaseAnalyser::get_rpm_package_name(std::string(200000, 'n') + "-1-2"), std::string(200000, 'n'));
}

TEST(BaseAnalyser, RemoveHtmlLabel) {
    // A slash turns into a dot after a letter but stays after a digit, as in "1/2".
    const std::pair<const char*, const char*> cases[] = {
        {"java/util/List", "java.util.List"},
        {"getName:(Ljava/lang/String;)I", "getName(java.lang.String)"},
        {"put:(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;",
         "put(java.lang.Objectjava.lang.Object)java.lang.Object"},
        {"<b>static</b> void", "static void"},
        {"public <span class='m'><b> int </b>size&#160;()</span>", "public int size "},
        {"public <span class='m'><b>java/lang/String</b> getName&#160;(I)</span> x",
         "public java.lang.String getName  x"},
        {"a/b;c", "a.bc"},
        {"1/2", "1/2"},
        {"b/ab/", "b.ab."},
        {"XLjavaY", "XjavaY"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(BaseAnalyser::remove_html_label(in), out) << in;
    // An unclosed span is not tolerated: callers get an exception instead of partly cleaned text.
    EXPECT_THROW(BaseAnalyser::remove_html_label("<span>x"), std::out_of_range);
}

}  // namespace
}  // namespace vx::probe::analyse
