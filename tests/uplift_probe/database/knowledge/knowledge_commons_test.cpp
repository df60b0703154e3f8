/*
 * Pins down the text handling for Java and JDK comparisons: cleaning names and markup, matching a
 * method against removal and problem records, and collecting jar names and changes. The diff
 * classes are called through static methods on records built in each test, so no fixture is
 * needed. Tags inside change texts are gone in the expected results.
 */
#include "uplift_probe/database/knowledge/knowledge_commons.hpp"

#include <gtest/gtest.h>

#include "uplift_probe/database/knowledge/java_diff_data_op.hpp"
#include "uplift_probe/database/knowledge/jdk_diff_data_op.hpp"
#include "uplift_probe/tool/probe_test_support.hpp"

namespace vx::probe::knowledge {
namespace {

// White space at both ends goes first, and nothing is appended if no text is left. The suffix test
// is case-sensitive, so a.RPM gains a second ending.
TEST(KnowledgeCommonsTest, DecorateSoftware) {
    EXPECT_EQ(decorate_software(std::nullopt), "");
    EXPECT_EQ(decorate_software(""), "");
    EXPECT_EQ(decorate_software(" \t "), "");
    EXPECT_EQ(decorate_software(" a.rpm "), "a.rpm");
    EXPECT_EQ(decorate_software("a.RPM"), "a.RPM.rpm");
    EXPECT_EQ(decorate_software(" foo\n"), "foo.rpm");
}

// A tie goes to the value that reaches the top count first: in 1, 2, 2, 1 the 2 gets there at the
// third element, in 1, 2, 1, 2 the 1 does.
TEST(KnowledgeCommonsTest, MaxCountElement) {
    EXPECT_EQ(get_max_count_element({1, 2, 2, 1}), 2);
    EXPECT_EQ(get_max_count_element({1, 2, 1, 2}), 1);
    EXPECT_EQ(get_max_count_element({2, 1, 1, 2, 2}), 2);
    EXPECT_EQ(get_max_count_element({1, 2}), 1);
    EXPECT_EQ(get_max_count_element({7}), 7);
    EXPECT_THROW(get_max_count_element({}), std::out_of_range);
}

TEST(KnowledgeCommonsTest, RemoveHtmlLabel) {
    // &#160; turns into a space, which gives two blanks where another follows. A class descriptor
    // such as Ljava/lang/String; becomes its dotted name, while slashes in ordinary text stay.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(public <span class="m"><b>int</b> size()&#160;</span> x)", "public int size()  x"},
        {R"(x <span><b>long</b> f(Ljava/lang/String;)&#160;</span>)", "x long f(java.lang.String) "},
        {"<b>void</b> run()", "void run()"},
        {"Foo:baz(Ljava/util/List;)V", "Foo:baz(java.util.List)V"},
        {"Foo:bar(Ljava/lang/String;I)I", "Foo:bar(java.lang.StringI)"},
        {"Q:(I)I", "Q(I)"},
        {"<span><b> </b>&#160;</span>", "  "},
        {"a 1/2 /b", "a 1/2 /b"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(remove_html_label(input), expected) << input;
    // A span needs both a b element and &#160;, and each of these inputs lacks one of them.
    EXPECT_THROW(remove_html_label("<span>x&#160;</span>"), MarkupError);
    EXPECT_THROW(remove_html_label("<span><b>x</b></span>"), MarkupError);
}

TEST(JdkDiffDataOpTest, ParametersAndExactMethodNames) {
    const JdkInterface bar{"java.util", "Foo", "bar", {"java.lang.String", "int"}};
    // Parameter order does not count, and the short String in the record matches java.lang.String
    // of the interface. The number of parameters must agree.
    const std::vector<RemovedMethod> removed = {{"java.util", "Foo.class", {"bar(int, String)"}}};
    EXPECT_EQ(JdkDiffDataOp::_check_removed_item(bar, removed),
              std::vector<std::string>{"this method has been removed"});
    for (const char* text : {"bar(String)", "bar(java.lang.String, int)", "bar(int, String, int)", "barx(int, String)"})
        EXPECT_TRUE(JdkDiffDataOp::_check_removed_item(bar, {{"java.util", "Foo.class", {text}}}).empty()) << text;
    // A method name that is only part of the removed one does not match.
    const JdkInterface ba{"java.util", "Foo", "ba", {"java.lang.String", "int"}};
    EXPECT_TRUE(JdkDiffDataOp::_check_removed_item(ba, removed).empty());
    EXPECT_FALSE(JdkDiffDataOp::_is_parameters_match("bar(int)", {"int", "int"}));
    EXPECT_TRUE(JdkDiffDataOp::_is_parameters_match("bar( )", {}));
    EXPECT_FALSE(JdkDiffDataOp::_is_parameters_match("bar(int,)", {"int"}));
    // The parameter names s and n are ignored; the types alone are compared.
    EXPECT_TRUE(JdkDiffDataOp::_is_parameters_match("bar(String s, int n)", {"int", "String"}));
}

TEST(JdkDiffDataOpTest, BadRecordsAreSkippedWithAWarning) {
    probe::testing::LogCapture log;
    const JdkInterface bar{"java.util", "Foo", "bar", {}};
    JarDiff first;
    first.removed_methods = {{"java.util", "Foo.class", {"bar", "bar()"}}};
    first.methods_problems_high = {{"java.util", "Foo.class", {{"Foo.bar", "no list"}, {"Foo.bar()", "<span>bad"}}}};
    JarDiff second;
    second.methods_problems_low = {{"java.util", "Foo.class", {{"java.util.Foo.bar()", "<b>changed</b>"}}}};
    second.data_type_problems_low = {{"", {{"java.util.Foo", {"class moved", "changed"}}}}};
    auto [texts, affected] = JdkDiffDataOp::find_jdk_diff(bar, {second, first});
    EXPECT_TRUE(affected);
    EXPECT_EQ(texts, (std::vector<std::string>{"changed", "class moved", "this method has been removed"}));
    // The removal found in first keeps its problem entries from adding warnings here. In the later
    // run those two entries are read without a removal and add two, which makes 1 + 2 = 3 in the
    // same log.
    EXPECT_EQ(log.messages("WARNING").size(), 1u);  // "bar" without its list
    JarDiff only_problems;
    only_problems.methods_problems_high = first.methods_problems_high;
    std::tie(texts, affected) = JdkDiffDataOp::find_jdk_diff(bar, {only_problems});
    EXPECT_FALSE(affected);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(log.messages("WARNING").size(), 3u);
}

TEST(JavaDiffDataOpTest, NamesJarsAndChanges) {
    // The name ends before the second dash from the right, so dashes and digits inside it survive.
    // With fewer than two dashes the text comes back whole.
    EXPECT_EQ(JavaDiffDataOp::get_rpm_name("bash-5.1.8-6.x86_64.rpm"), "bash");
    EXPECT_EQ(JavaDiffDataOp::get_rpm_name("java-1.8.0-openjdk-1.8.0.262-3.el7.x86_64.rpm"), "java-1.8.0-openjdk");
    EXPECT_EQ(JavaDiffDataOp::get_rpm_name("foo-1"), "foo-1");
    EXPECT_EQ(JavaDiffDataOp::get_rpm_name("Packages/ant-1.9.4-2.el7.noarch.rpm"), "Packages/ant");
    using database::FilelistsFilelist;
    auto row = [](const char* dir, const char* names, const char* types) {
        return FilelistsFilelist({1, dir, names, types});
    };
    // The letter d marks lib and x.jar as directories, Z.JAR fails the case-sensitive ending, and
    // /usr/lib/java is not a directory that counts. In the last row short.jar has no type letter
    // of its own, and a.jar is already in the set.
    EXPECT_EQ(
        JavaDiffDataOp::_get_all_jar_file(
            {row("/usr/share/java", "a.jar/b.jar/lib/x.jar", "ffdd"), row("/usr/share/javascript", "q.jar/Z.JAR", "ff"),
             row("/usr/lib/java", "c.jar", "f"), row("/usr/share/java/ext", "a.jar/short.jar", "f")}),
        (std::set<std::string>{"a.jar", "b.jar", "q.jar"}));
    const auto records = base::json::loads(R"([
      {"jar_name": "x@guava-20.0.jar", "methods_problems_High": []},
      {"jar_name": "a@b@guava-20.0.jar",
       "methods_problems_Low": [{"package": "p", "class": "C", "methods": [{"method": "m1", "change": "<b>c1</b>"},
                                                                           {"method": "m2", "change": "c2"}]}],
       "methods_problems_High": [{"package": "p", "class": "D", "methods": [{"method": "m0", "change": "c0"}]}]},
      {"jar_name": "guava-20.0.jar", "methods_problems_Safe": [{"package": "p", "class": "E", "methods": [{"method": "m", "change": "late"}]}]}
    ])");
    // The first record names the jar but holds no change, so the search goes on to the second. Its
    // one High entry comes out before the two Low ones, although written after them, which makes
    // 3; the text late from the third record is not among them.
    const auto changes = JavaDiffDataOp::find_java_diff("guava-20.0.jar", records);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes.at(0).dump(), R"({"package":"p","class":"D","methods":"m0","change":"c0"})");
    EXPECT_EQ(changes.at(1).at("change"), "c1");
    EXPECT_TRUE(JavaDiffDataOp::find_java_diff("GUAVA-20.0.JAR", records).empty());
}

}  // namespace
}  // namespace vx::probe::knowledge
