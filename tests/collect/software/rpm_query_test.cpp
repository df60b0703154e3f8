// The batched package queries of the software collection, against a scripted rpm: blocks are
// attributed by the label rpm prints, failures of a run are not taken as results, slices and
// the whole-host query, the encoding fallback; and the parsers of rpm -qi and dpkg --list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "collect/software/software_test_support.hpp"
#include "common/exception.hpp"
#include "support/test_paths.hpp"

namespace vx::collect {
namespace {

using testing::LogCapture;
using testing::read_text;
using testing::TempDir;
using testing::TestUpgradeCollect;
using testing::write_text;
namespace json = base::json;
using Lines = std::vector<std::string>;

// Runs collectors against a scripted rpm that is steered by files in its own folder: a file named
// after a package holds that package's output, and others such as "status", "stderr", "skip",
// "extra", "all" and "raw" change how a run behaves. The files are read when the script runs, so a
// test can change them between two queries.
class RpmQueryTest : public ::testing::Test {
  protected:
    RpmQueryTest() {
        write_text(fake_dir.file("rpm"), testing::fake_rpm_script(fake_dir.str()), 0755);
        host.rpm = {fake_dir.file("rpm")};
        host.config_dir = tmp.file("config");
    }
    // Presets the package list so that queries can run without a collection before them.
    // whole_host chooses between one run over all packages and runs that name packages in slices.
    std::unique_ptr<TestUpgradeCollect> make(const std::vector<std::string>& labels, bool whole_host = false) {
        auto collector = std::make_unique<TestUpgradeCollect>(testing::locations_under(tmp), host);
        collector->set_list(labels, whole_host);
        return collector;
    }
    // The arguments of the script's runs so far, oldest first, until a test deletes the "calls"
    // file. Runs with --eval are in it too, so tests that count queries filter them out.
    std::vector<std::vector<std::string>> calls() const { return testing::fake_calls(fake_dir.str()); }

    TempDir tmp;
    TempDir fake_dir;
    SoftwareHost host;
};

TEST_F(RpmQueryTest, BlocksGoToTheLabelRpmPrints) {
    write_text(fake_dir.file("a-1-1.noarch"), "  line one  \n\n\tline two\n");
    // An empty file makes a package that prints nothing, which must give an empty list and not
    // count as absent.
    write_text(fake_dir.file("b-2-1.x86_64"), "");
    write_text(fake_dir.file("c-3-1.x86_64"), "only c\n");
    // b's block is missing: without the labels the lines of c would be b's.
    write_text(fake_dir.file("skip"), "b-2-1.x86_64");
    // The run itself succeeds, so the error below comes from the absent block alone.
    write_text(fake_dir.file("status"), "0");
    auto collector = make({"a-1-1.noarch", "b-2-1.x86_64", "c-3-1.x86_64"});
    LogCapture log;
    EXPECT_THROW(collector->_run_rpm_cmd({"-qi"}, 200), common::BaseCustomException);
    bool reported = false;
    // The message may carry more than the label, so the label is searched for in its quoted form.
    for (const auto& line : log.messages("ERROR"))
        reported = reported || line.find("'b-2-1.x86_64'") != std::string::npos;
    EXPECT_TRUE(reported);

    // The same collector is used again: a failed query must not spoil the next one.
    std::filesystem::remove(fake_dir.file("skip"));
    const RpmQueryResult result = collector->_run_rpm_cmd({"-qi"}, 200);
    ASSERT_EQ(result.size(), 3u);
    // Lines are stripped at both ends and blank ones dropped, so four lines of output leave two.
    EXPECT_EQ(result.at("a-1-1.noarch"), (Lines{"line one", "line two"}));
    EXPECT_EQ(result.at("b-2-1.x86_64"), Lines{});
    EXPECT_EQ(result.at("c-3-1.x86_64"), Lines{"only c"});
    // The marker goes into the query format in front of the package label, which is how a block
    // start is recognised. The "--" keeps a label from being read as an option.
    const auto call = calls().back();
    EXPECT_EQ(call, (Lines{"--qf", collector->end_flag + "%{nvra}\n", "-qi", "--", "a-1-1.noarch", "b-2-1.x86_64",
                           "c-3-1.x86_64"}));
}

TEST_F(RpmQueryTest, ABlockOfAPackageOutsideTheListIsDropped) {
    write_text(fake_dir.file("a-1-1.noarch"), "mine\n");
    // The script prints a block for a package nobody asked for. Neither an entry of its own nor
    // extra lines under the listed package may result.
    write_text(fake_dir.file("extra"), "intruder-1-1.noarch");
    auto collector = make({"a-1-1.noarch"});
    const RpmQueryResult result = collector->_run_rpm_cmd({"-ql"}, 200);
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result.at("a-1-1.noarch"), Lines{"mine"});
}

TEST_F(RpmQueryTest, AFailingRunIsAnError) {
    // There is usable output as well, so the test shows that the exit status wins over what was
    // printed.
    write_text(fake_dir.file("a-1-1.noarch"), "partial\n");
    write_text(fake_dir.file("status"), "1");
    write_text(fake_dir.file("stderr"), "error: rpmdb: damaged header\n");
    auto collector = make({"a-1-1.noarch"});
    LogCapture log;
    try {
        collector->_run_rpm_cmd({"-q", "--provides"}, 200);
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        // The error has to carry both the exit status and rpm's own words.
        EXPECT_NE(std::string(e.what()).find("exit status 1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("error: rpmdb: damaged header"), std::string::npos) << e.what();
    }
    // Error output of a run that succeeds is logged, and the output used.
    write_text(fake_dir.file("status"), "0");
    write_text(fake_dir.file("stderr"), "warning: something odd\n");
    EXPECT_EQ(collector->_run_rpm_cmd({"-qR"}, 200).at("a-1-1.noarch"), Lines{"partial"});
    // back() on an empty list is undefined, so this check has to stop the test first.
    ASSERT_FALSE(log.messages("WARNING").empty());
    EXPECT_NE(log.messages("WARNING").back().find("warning: something odd"), std::string::npos);
}

TEST_F(RpmQueryTest, SlicesOfANamedListAndOneRunForTheWholeHost) {
    // 450 packages with a slice size of 200 need three runs, the last with 50. Their output files
    // do not exist, yet each package gets an entry.
    std::vector<std::string> labels;
    for (int i = 0; i < 450; ++i)
        labels.push_back(fmt::format("p{:03d}-1-1.noarch", i));
    auto collector = make(labels);
    const RpmQueryResult result = collector->_run_rpm_cmd({"-qR"}, 200);
    EXPECT_EQ(result.size(), 450u);
    std::vector<std::size_t> sizes;
    for (const auto& call : calls()) {
        if (call.front() == "--eval")
            continue;
        // The packages are what follows "--", so the distance to the end, less one for the dashes,
        // is the slice size.
        const auto dashes = std::find(call.begin(), call.end(), "--");
        sizes.push_back(static_cast<std::size_t>(call.end() - dashes - 1));
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));

    // The log of runs is cleared so that the whole-host query is counted from zero.
    std::filesystem::remove(fake_dir.file("calls"));
    std::string all;
    for (const auto& label : labels)
        all += label + "\n";
    // Names the packages that a run over the whole host answers for.
    write_text(fake_dir.file("all"), all);
    auto whole = make(labels, true);
    EXPECT_EQ(whole->_run_rpm_cmd({"-q", "--conflicts"}, 200).size(), 450u);
    std::vector<std::vector<std::string>> queries;
    for (const auto& call : calls()) {
        if (call.front() != "--eval")
            queries.push_back(call);
    }
    ASSERT_EQ(queries.size(), 1u);
    // The slice size of 200 plays no part here: -qa stands for the package names, and no "--" is
    // needed.
    EXPECT_EQ(queries[0], (Lines{"-qa", "--qf", whole->end_flag + "%{nvra}\n", "-q", "--conflicts"}));

    // An empty list runs nothing.
    std::filesystem::remove(fake_dir.file("calls"));
    auto empty = make({});
    EXPECT_TRUE(empty->_run_rpm_cmd({"-qi"}, 200).empty());
    // Not even an --eval run takes place, as the log file would exist otherwise.
    EXPECT_FALSE(std::filesystem::exists(fake_dir.file("calls")));
}

TEST_F(RpmQueryTest, OutputThatUtf8CannotDecodeFallsBackToTheConfiguredEncodings) {
    // The configured list has blanks, an empty entry and utf-8 in the middle. Reading it trims the
    // names, drops the empty one and puts utf-8 first, without a duplicate.
    write_text(tmp.file("config/const.conf"), "[encoding]\nencoding = gbk , ,utf-8, gb18030\n");
    // "<marker>a-1-1.noarch\nSummary : " + GBK bytes of two Chinese characters
    write_text(fake_dir.file("raw"), std::string("<MARK>a-1-1.noarch\nSummary : \xd6\xd0\xce\xc4\n"));
    auto collector = make({"a-1-1.noarch"});
    // Has to come before the query, which tries the encodings in list order.
    collector->_read_encoding_config();
    EXPECT_EQ(collector->encoding_list, (Lines{"utf-8", "gbk", "gb18030"}));
    LogCapture log;
    const RpmQueryResult result = collector->_run_rpm_cmd({"-qi"}, 200);
    // Whatever encoding was read, the result is held as UTF-8.
    EXPECT_EQ(result.at("a-1-1.noarch"), Lines{"Summary : \xe4\xb8\xad\xe6\x96\x87"});
    const auto debug = log.messages("DEBUG");
    // The last two messages are indexed below, so there must be at least two.
    ASSERT_GE(debug.size(), 2u);
    EXPECT_NE(debug[debug.size() - 2].find("'utf-8' codec can't decode byte 0xd6"), std::string::npos) << debug[0];
    // gbk reads the text, so gb18030 is not tried any more.
    EXPECT_EQ(debug.back(), "encoding: gbk");

    // Nothing decodes it: the error names the encodings and the command.
    write_text(fake_dir.file("raw"), std::string("<MARK>a-1-1.noarch\n\xff\xff\xff\n"));
    // The byte 0xff is valid in neither encoding, so the list runs out. It is set directly here,
    // without a configuration file.
    auto strict = make({"a-1-1.noarch"});
    strict->encoding_list = {"utf-8", "gbk"};
    try {
        strict->_run_rpm_cmd({"-qi"}, 200);
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        // rfind from position 0 finds the text only at the very start of the message.
        EXPECT_EQ(std::string(e.what()).rfind("Abnormal exit, error: ['utf-8', 'gbk'] encoding error for command [", 0),
                  0u)
            << e.what();
        // The command is shown as a Python list, so the line end in the format appears as a
        // backslash and an n.
        EXPECT_NE(std::string(e.what()).find("'" + strict->end_flag + "%{nvra}\\n'"), std::string::npos) << e.what();
    }
}

TEST_F(RpmQueryTest, TheWholeHostIsQueriedBySlicesWhenItsOutputNeedsAnotherEncoding) {
    std::string all;
    for (const char* label : {"a-1-1.noarch", "b-1-1.noarch"})
        all += std::string(label) + "\n";
    write_text(fake_dir.file("all"), all);
    // The two packages need different encodings. Read as a whole, the output is not valid UTF-8,
    // while GBK would accept the bytes of the second text and turn its last letter into a Chinese
    // character.
    write_text(fake_dir.file("a-1-1.noarch"), "Summary : \xd6\xd0\xce\xc4\n");  // GBK
    write_text(fake_dir.file("b-1-1.noarch"), "Summary : caf\xc3\xa9\n");       // UTF-8
    auto collector = make({"a-1-1.noarch", "b-1-1.noarch"}, true);
    collector->encoding_list = {"utf-8", "gbk"};
    // With a slice size of 1 each package is decoded on its own once the whole-host run has been
    // given up.
    const RpmQueryResult result = collector->_run_rpm_cmd({"-qi"}, 1);
    // The GBK text of one package does not decide how the other package's text is read.
    EXPECT_EQ(result.at("a-1-1.noarch"), Lines{"Summary : \xe4\xb8\xad\xe6\x96\x87"});
    EXPECT_EQ(result.at("b-1-1.noarch"), Lines{"Summary : caf\xc3\xa9"});
    Lines runs;
    for (const auto& call : calls()) {
        if (call.front() != "--eval")
            runs.push_back(call.front() == "-qa" ? "all" : call.back());
    }
    // The whole-host run is tried once, with the first encoding. The slice for a then runs twice,
    // as utf-8 fails and gbk succeeds, and the slice for b begins with utf-8 again and needs one
    // run.
    EXPECT_EQ(runs, (Lines{"all", "a-1-1.noarch", "a-1-1.noarch", "b-1-1.noarch"}));
}

// Whole-host runs started ahead are what the query takes: each command runs once, and its
// outcome, a failure or a text that needs another encoding included, is taken as if it ran then.
TEST_F(RpmQueryTest, StartedWholeHostRunsAreTakenAsTheQueriesOwnRuns) {
    write_text(fake_dir.file("all"), "a-1-1.noarch\nb-1-1.noarch\n");
    write_text(fake_dir.file("a-1-1.noarch"), "one\n");
    write_text(fake_dir.file("b-1-1.noarch"), "two\n");
    auto collector = make({"a-1-1.noarch", "b-1-1.noarch"}, true);
    collector->_start_whole_host_queries({{"-qi"}, {"-ql"}});
    // Taken in the opposite order to the start, so a started run must be matched by its command
    // and not by its position.
    EXPECT_EQ(collector->_run_rpm_cmd({"-ql"}, 200).at("b-1-1.noarch"), Lines{"two"});
    EXPECT_EQ(collector->_run_rpm_cmd({"-qi"}, 200).at("a-1-1.noarch"), Lines{"one"});
    // Not started: run when asked.
    EXPECT_EQ(collector->_run_rpm_cmd({"-qR"}, 200).size(), 2u);
    std::vector<Lines> queries;
    for (const auto& call : calls()) {
        if (call.front() != "--eval")
            queries.push_back(call);
    }
    // Started runs may reach the script in either order, so the first two calls are sorted; -qR
    // must still be third. The minimum keeps the range valid if fewer calls were logged, so that
    // the comparison reports it.
    std::sort(queries.begin(), queries.begin() + std::min<std::ptrdiff_t>(2, std::ssize(queries)));
    const std::string format = collector->end_flag + "%{nvra}\n";
    EXPECT_EQ(queries,
              (std::vector<Lines>{
                  {"-qa", "--qf", format, "-qi"}, {"-qa", "--qf", format, "-ql"}, {"-qa", "--qf", format, "-qR"}}));

    // A started run that failed raises when its step takes it, with the step's own message.
    write_text(fake_dir.file("status"), "1");
    write_text(fake_dir.file("stderr"), "error: rpmdb: damaged header\n");
    // The failing status is in place before this collector starts its run, because the start is
    // when the script may read it.
    auto failing = make({"a-1-1.noarch", "b-1-1.noarch"}, true);
    LogCapture failure_log;
    failing->_start_whole_host_queries({{"-q", "--conflicts"}});
    // Starting reports nothing, even if the run has already failed; the error belongs to the step
    // that asks for the result.
    EXPECT_TRUE(failure_log.messages("ERROR").empty());
    try {
        failing->_run_rpm_cmd({"-q", "--conflicts"}, 200);
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        EXPECT_NE(std::string(e.what()).find("['-q', '--conflicts'] of 2 packages failed (exit status 1)"),
                  std::string::npos)
            << e.what();
    }
    // Exactly one entry: the error output is logged when the result is taken, and not a second
    // time.
    EXPECT_EQ(failure_log.messages("ERROR"), Lines{"error: rpmdb: damaged header"});
    // Without removing these two files the runs of the next part would fail as well.
    std::filesystem::remove(fake_dir.file("status"));
    std::filesystem::remove(fake_dir.file("stderr"));

    // Text that the first encoding cannot read: the slices run after the started run.
    write_text(fake_dir.file("a-1-1.noarch"), "Summary : \xd6\xd0\xce\xc4\n");  // GBK
    auto mixed = make({"a-1-1.noarch", "b-1-1.noarch"}, true);
    mixed->encoding_list = {"utf-8", "gbk"};
    // Clears the earlier runs, so that the list below holds only those of this collector.
    std::filesystem::remove(fake_dir.file("calls"));
    LogCapture log;
    mixed->_start_whole_host_queries({{"-qi"}});
    const RpmQueryResult result = mixed->_run_rpm_cmd({"-qi"}, 1);
    EXPECT_EQ(result.at("a-1-1.noarch"), Lines{"Summary : \xe4\xb8\xad\xe6\x96\x87"});
    EXPECT_EQ(result.at("b-1-1.noarch"), Lines{"two"});
    ASSERT_FALSE(log.messages("DEBUG").empty());
    EXPECT_NE(log.messages("DEBUG").front().find("'utf-8' codec can't decode byte 0xd6"), std::string::npos);
    Lines runs;
    for (const auto& call : calls()) {
        if (call.front() != "--eval")
            runs.push_back(call.front() == "-qa" ? "all" : call.back());
    }
    // The started run stands for the one whole-host attempt, and then the slices follow. The
    // sequence is the same as without a start ahead, so no second -qa run may appear.
    EXPECT_EQ(runs, (Lines{"all", "a-1-1.noarch", "a-1-1.noarch", "b-1-1.noarch"}));
}

// Package text that looks like a block start never moves lines to another package: the marker
// carries a token new for each collector and is matched on the raw line.
TEST_F(RpmQueryTest, PackageTextCannotStartAnotherPackagesBlock) {
    const std::string fixture = read_text(test::source_dir() / "tests/collect/software/hostile_qi.txt");
    struct Case {
        std::string name, raw;
        Lines a, b;
    };
    // Raw output is printed as it stands, except that the script puts the collector's own marker
    // in place of <MARK>. A real marker after a blank or a no-break space must not open a block,
    // although stripping the line would bring it to the front; hence the match before stripping.
    const std::vector<Case> cases{
        // The fixture: a description line of U+00A0 then an old-style marker naming b.
        {"fixture",
         fixture,
         {"Epoch       : 7", "Description :", "######b-1-1.noarch", "Epoch       : 9"},
         {"Epoch       : 1", "Description :"}},
        {"old marker",
         "<MARK>a-1-1.noarch\n######b-1-1.noarch\nEpoch : 9\n<MARK>b-1-1.noarch\nEpoch : 1\n",
         {"######b-1-1.noarch", "Epoch : 9"},
         {"Epoch : 1"}},
        {"indented marker", "<MARK>a-1-1.noarch\n  <MARK>b-1-1.noarch\n<MARK>b-1-1.noarch\nx\n", {}, {"x"}},
        {"no-break space before the marker",
         "<MARK>a-1-1.noarch\n\xc2\xa0<MARK>b-1-1.noarch\nEpoch : 9\n<MARK>b-1-1.noarch\nEpoch : 1\n",
         {"Epoch : 9"},
         {"Epoch : 1"}},
    };
    for (const Case& c : cases) {
        // Replaces the output of the case before; the collector is new as well, so each case has
        // its own marker.
        write_text(fake_dir.file("raw"), c.raw);
        auto collector = make({"a-1-1.noarch", "b-1-1.noarch"});
        const RpmQueryResult result = collector->_run_rpm_cmd({"-qi"}, 200);
        Lines a = result.at("a-1-1.noarch");
        // A lone marker line inside a's text is a's text; only the line's own stripped form stays.
        std::erase_if(a, [&](const std::string& line) { return line.find(collector->end_flag) != std::string::npos; });
        EXPECT_EQ(a, c.a) << c.name;
        // b holds just the lines after its real marker; "Epoch : 9" here would mean that a's text
        // had reached it.
        EXPECT_EQ(result.at("b-1-1.noarch"), c.b) << c.name;
    }
    // Each collector has its own marker.
    EXPECT_NE(make({})->end_flag, make({})->end_flag);
}

TEST(RpmInfo, LinesIntoTheInformationMap) {
    // A wide gap splits a line into two pairs, as with Version and Relocations, and also "a  b:
    // c". A repeated label keeps its last value, so Size is 42. A label without a value is stored
    // with its blanks and colon, and further colons in a value lose the blank after them. Reading
    // stops at the description line, which gets no entry itself.
    const json::Value info = UpgradeCheckCollect::parse_rpm_info({
        "Name        : bash",
        "Version     : 4.2.46                  Relocations: (not relocatable)",
        "Release     : 34.el7   Vendor: CentOS",
        "Build Date  : Mon 01 Jan 2024 10:00:00 AM UTC",
        "URL         : http://www.gnu.org/software/bash",
        "Size        : 3667773",
        "Size        : 42",
        "Packager    : a  b: c",
        "Signature   :",
        "Weird: one: two: three",
        "Description :",
        "The GNU Bourne Again shell",
        "Trailing    : ignored",
    });
    EXPECT_EQ(
        json::dumps(info),
        R"J({"Name": "bash", "Version": "4.2.46", "Relocations": "(not relocatable)", "Release": "34.el7", )J"
        R"J("Vendor": "CentOS", "Build Date": "Mon 01 Jan 2024 10:00:00 AM UTC", )J"
        R"J("URL": "http://www.gnu.org/software/bash", "Size": "42", "Packager": "a", "b": "c", "Signature   :": "", )J"
        R"J("Weird": "one:two:three"})J");
}

TEST(RpmInfo, TwoPairsOnOneLine) {
    json::Value info = json::Value::object();
    // The pieces come from one line cut at its colons, so the middle one holds the first value and
    // the second label, with a run of blanks between. The pairs are added to the object passed in.
    UpgradeCheckCollect::_process_multi_line({"Name ", "vim   Relocations", "(none)"}, info);
    EXPECT_EQ(json::dumps(info), R"J({"Name": "vim", "Relocations": "(none)"})J");
    // A run of odd length leaves a blank in front of the second label; it is stripped.
    json::Value odd = json::Value::object();
    UpgradeCheckCollect::_process_multi_line({"A", "x   B", "y"}, odd);
    EXPECT_EQ(json::dumps(odd), R"J({"A": "x", "B": "y"})J");
    // A first value with two blanks inside gives three pieces: nothing.
    json::Value three = json::Value::object();
    UpgradeCheckCollect::_process_multi_line({"A", "x  y  B", "z"}, three);
    EXPECT_EQ(json::dumps(three), "{}");
    // An empty label or value drops its own pair only.
    json::Value half = json::Value::object();
    // The blank first label loses its value "x", while the second pair is complete and stays.
    UpgradeCheckCollect::_process_multi_line({" ", "x  B", "z"}, half);
    EXPECT_EQ(json::dumps(half), R"J({"B": "z"})J");
}

TEST(DpkgList, InstalledPackagesOnly) {
    // The second letter of the status column decides: "ii", "hi" and "iiR" are installed, "rc" and
    // "iU" are not. Other rows probe an epoch in the version, a row without a description and a
    // package listed twice.
    const std::string output =
        "Desired=Unknown/Install/Remove/Purge/Hold\n"
        "| Status=Not/Inst/Conf-files/Unpacked/halF-conf/Half-inst/trig-aWait/Trig-pend\n"
        "|/ Err?=(none)/Reinst-required (Status,Err: uppercase=bad)\n"
        "||/ Name           Version      Architecture Description\n"
        "+++-==============-============-============-=================================\n"
        "ii  bash           5.0-6ubuntu1 amd64        GNU Bourne Again SHell\n"
        "ii  vim-tiny       2:8.1.2269   amd64        Editor\n"
        "ii  nodesc         1.0          all\n"
        "rc  oldpkg         1.0-1        all          removed, config kept\n"
        "iU  halfpkg        1.0-1        all          only unpacked\n"
        "hi  heldpkg        3.2-1        amd64        held   back    package\n"
        "iiR broken         1.0          amd64        needs reinstall\n"
        "ii  bash           5.1          amd64        listed again\n"
        "\n";
    const auto entries = UpgradeCheckCollect::parse_dpkg_list(output);
    using E = std::array<std::string, 4>;
    // The parser keeps the order and both bash rows, leaving duplicates to its caller. Runs of
    // blanks in a description shrink to one, and an absent description becomes an empty text.
    EXPECT_EQ(entries, (std::vector<E>{
                           {"bash", "5.0-6ubuntu1", "amd64", "GNU Bourne Again SHell"},
                           {"vim-tiny", "2:8.1.2269", "amd64", "Editor"},
                           {"nodesc", "1.0", "all", ""},
                           {"heldpkg", "3.2-1", "amd64", "held back package"},
                           {"broken", "1.0", "amd64", "needs reinstall"},
                           {"bash", "5.1", "amd64", "listed again"},
                       }));
    EXPECT_TRUE(UpgradeCheckCollect::parse_dpkg_list("").empty());
}

TEST_F(RpmQueryTest, DebianPathRecordsTheInstalledPackagesByName) {
    // Answers --list and exits with 3 for any other first argument, so a different call would make
    // the collection fail.
    write_text(fake_dir.file("dpkg"),
               "#!/bin/sh\n[ \"$1\" = --list ] || exit 3\n"
               "printf '+++-====================\\nii  bash 5.0 amd64 GNU shell\\nii  bash 5.1 amd64 later\\n"
               "rc  gone 1 all old\\n'\n",
               0755);
    // The command is set before the collector is built, since the collector receives the host
    // settings in its constructor.
    host.dpkg = {fake_dir.file("dpkg")};
    UpgradeCheckCollect collector(testing::locations_under(tmp, "NAME=\"Ubuntu\"\nVERSION=\"20.04 LTS\"\n"), host);
    EXPECT_EQ(collector.collect_type.os_name(), "Ubuntu 20.04 LTS");
    collector.collect();
    const json::Value result = json::load_file(collector.output_path + "/package_gather_result.json");
    // Results are stored by package name, so of the two bash rows the later one, 5.1, remains.
    EXPECT_EQ(json::dumps(result["bash"]["pkg_info"]),
              R"J({"name": "bash", "version": "5.1", "architecture": "amd64", "description": "later"})J");
    // One entry in all: both bash rows share it, and the "rc" row is left out.
    EXPECT_EQ(result.size(), 1u);
    // On this path no rpm list, no list of packages from before an installation and no solv file
    // come about.
    EXPECT_TRUE(collector.rpm_list.empty());
    EXPECT_TRUE(collector.rpm_packages_pre.empty());
    EXPECT_FALSE(std::filesystem::exists(collector.output_path + "/current.solv"));

    // The next collection meets a dpkg that prints an error and exits with 2.
    write_text(fake_dir.file("dpkg"), "#!/bin/sh\necho 'dpkg: error: broken status' >&2\nexit 2\n", 0755);
    UpgradeCheckCollect failing(testing::locations_under(tmp, "NAME=\"Ubuntu\"\nVERSION=\"22.04\"\n"), host);
    try {
        failing.collect();
        FAIL() << "no error";
    } catch (const common::BaseCustomException& e) {
        // The exception carries a general text; dpkg's own message is not part of it.
        EXPECT_STREQ(e.what(), "Abnormal exit, error: collect packages name error");
    }
    // A failed listing must not leave a result file that could pass for an empty collection.
    EXPECT_FALSE(std::filesystem::exists(failing.output_path + "/package_gather_result.json"));
}

}  // namespace
}  // namespace vx::collect
