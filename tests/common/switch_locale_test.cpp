/*
 * Exercises the switching of message languages: a key is wrapped in separators when a message is
 * built, and each language pack's text replaces it when the message is read. Marking checks the
 * packs as loaded at construction, while translating reads the folder again, so the two can
 * disagree once files change. The fixture gives each test its own pack folder and captures the
 * log, since a missing key shows only there and in the fallback text. The shared instance takes
 * its folder from a global environment, which has to be set up before that instance is first used.
 */
#include "common/switch_locale.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "common/logger_generator.hpp"
#include "support/files.hpp"

namespace logging = vx::base::logging;
namespace fs = std::filesystem;
using vx::common::ToggleLanguage;
using vx::common::Translation;

namespace {

const std::string kSep = "noirasseT#";

// The same separator opens and closes a key, so a reader can tell keys from plain text only by
// counting pieces.
std::string mark(const std::string& key) {
    return kSep + key + kSep;
}

using vx::test::write_file;

// The shared instance reads a temporary folder in this binary.
class LanguageSandbox : public ::testing::Environment {
  public:
    // googletest runs this before the first test, so the default folder is in place when the
    // shared instance is first asked for. The folder is made here, not during static
    // initialization.
    void SetUp() override {
        dir_.emplace("vx-language-dir");
        write_file(dir_->path() / "en.json", R"({"greeting": "Hello"})");
        vx::common::set_default_language_dir(dir_->path());
    }
    void TearDown() override { dir_.reset(); }

  private:
    std::optional<vx::test::TempDir> dir_;
};

// Registration happens while this variable is initialized, before the tests run. googletest takes
// ownership of the object, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const language_sandbox =
    ::testing::AddGlobalTestEnvironment(new LanguageSandbox);

class ToggleLanguageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        handler_ = std::make_shared<logging::StreamHandler>(lines_);
        handler_->set_formatter(std::make_shared<logging::Formatter>("%(levelname)s %(message)s"));
        log_.add_handler(handler_);
        log_.set_level(logging::DEBUG);
        // Without propagation the errors that the tests provoke stay out of the parent loggers'
        // handlers.
        log_.set_propagate(false);
    }
    // The logger is held by reference and outlives the fixture, while its handler writes to
    // `lines_`, a member. Left attached, the handler would write to a destroyed stream in the next
    // test.
    void TearDown() override { log_.remove_handler(handler_); }
    void pack(const std::string& name, const std::string& content) { write_file(dir_ / name, content); }
    ToggleLanguage make() { return ToggleLanguage(dir_, &log_); }
    // Reading also empties the buffer, so each expectation covers only the lines logged since the
    // previous call.
    std::string logged() {
        std::string s = lines_.str();
        lines_.str("");
        return s;
    }
    std::string path(const std::string& name) const { return dir_.string() + "/" + name; }

    vx::test::TempDir tmp_{"vx-language"};
    // Bound to a path inside `tmp_`, so it must stay declared after it.
    const fs::path& dir_ = tmp_.path();
    logging::Logger& log_ = logging::get_logger("switch_locale_test");
    std::ostringstream lines_;
    std::shared_ptr<logging::StreamHandler> handler_;
};

TEST_F(ToggleLanguageTest, EmptyFolder) {
    auto lang = make();
    EXPECT_TRUE(lang.language_contents().empty());
    // The check for a missing key runs per pack, so with no packs the key is marked and nothing is
    // logged.
    EXPECT_EQ(lang.get_language_by_key("k"), mark("k"));
    EXPECT_TRUE(lang.get_translated_entries("k").empty());
    EXPECT_TRUE(lang.get_message(mark("k")).empty());
    EXPECT_EQ(logged(), "");
}

TEST_F(ToggleLanguageTest, MarkingChecksEveryPackAsReadAtConstruction) {
    pack("en.json", R"({"k": "K in English", "other": "x"})");
    pack("zh.json", R"({"other": "y"})");
    pack("fr.json", R"({"nested": {"k": "not top level"}})");
    pack("de.JSON", R"({})");
    pack("notes.json.bak", "not json");
    pack("README", "not json");
    auto lang = make();
    // Only en, zh and fr count: the suffix must be `.json` in lower case and at the end of the
    // name. The two files holding "not json" would make construction throw if they were read.
    EXPECT_EQ(lang.language_contents().size(), 3u);
    EXPECT_EQ(lang.get_language_by_key("k"), mark("k"));
    // One error for each pack without the key at its top level: zh lacks it and fr has it only
    // nested. The key is still returned marked.
    EXPECT_EQ(logged(), "ERROR k language cannot be switched.\nERROR k language cannot be switched.\n");
    // Later changes are not seen by the check.
    fs::remove(dir_ / "zh.json");
    fs::remove(dir_ / "fr.json");
    lang.get_language_by_key("k");
    EXPECT_EQ(logged(), "ERROR k language cannot be switched.\nERROR k language cannot be switched.\n");
    // Translating reads the folder as it is now, so only en is left and the removed packs leave no
    // entry.
    EXPECT_EQ(lang.get_translated_entries("k"), (Translation{{"en", "K in English"}}));
}

TEST_F(ToggleLanguageTest, Translations) {
    pack("en.json", R"({"k1": "one", "k2": "two", "blank": ""})");
    pack("zh.json", R"({"k1": "yi"})");
    auto lang = make();
    auto both = [](const std::string& en, const std::string& zh) {
        Translation t;
        t["en"] = en;
        t["zh"] = zh;
        return t;
    };
    // Rebuilds the result in a fixed order, so the comparison does not depend on the order in
    // which the folder lists its packs.
    auto sorted = [](Translation t) {
        Translation out;
        for (const char* l : {"en", "zh"})
            if (t.count(l))
                out[l] = t[l];
        return out;
    };
    EXPECT_EQ(sorted(lang.get_message(std::nullopt)), both("", ""));
    EXPECT_EQ(sorted(lang.get_message("")), both("", ""));
    EXPECT_EQ(logged(), "");
    EXPECT_EQ(sorted(lang.get_message(mark("k1"))), both("one", "yi"));
    // Split at the separators, the text gives "c0 ", k1, " c1 ", k2, " c2", every second piece
    // being a key. The zh pack has no k2, so the bare key stands in its place and one warning is
    // logged.
    EXPECT_EQ(sorted(lang.get_message("c0 " + mark("k1") + " c1 " + mark("k2") + " c2")),
              both("c0 one c1 two c2", "c0 yi c1 k2 c2"));
    EXPECT_EQ(logged(), "WARNING k2 could not find in the file " + path("zh.json") + ".\n");
    // Without a separator the whole text is one key.
    EXPECT_EQ(sorted(lang.get_message("k1")), both("one", "yi"));
    // An unpaired key is dropped untranslated.
    EXPECT_EQ(sorted(lang.get_message("c0 " + kSep + "k1")), both("c0 ", "c0 "));
    // A marked empty key and a key with an empty text.
    EXPECT_EQ(sorted(lang.get_message("a" + mark("") + "b")), both("ab", "ab"));
    // Drops the lines of the lookups above, so that the next check sees those for `blank` alone.
    logged();
    // An empty text counts as found: en gives it without a warning, and only zh, which lacks the
    // key, is reported.
    EXPECT_EQ(lang.get_translated_entries("blank")["en"], "");
    EXPECT_EQ(logged(), "WARNING blank could not find in the file " + path("zh.json") + ".\n");
}

TEST_F(ToggleLanguageTest, PacksOfOneLanguageAndPacksAddedLater) {
    pack("xx.json", R"({"k": "first"})");
    auto lang = make();
    // The language is the name up to its first dot, so this pack is xx too and competes with
    // `xx.json` for one entry. It is added after construction and still takes part in the lookup.
    pack("xx.yy.json", R"({"k": "second"})");
    auto t = lang.get_translated_entries("k");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_TRUE(t["xx"] == "first" || t["xx"] == "second");
    // Whichever pack the folder lists last wins.
    std::string last;
    for (const auto& e : fs::directory_iterator(dir_))
        last = e.path().filename() == "xx.json" ? "first" : "second";
    EXPECT_EQ(t["xx"], last);
    pack("broken.json", "{not json");
    // A malformed pack that arrives later makes the lookup throw; it is not skipped.
    EXPECT_THROW(lang.get_translated_entries("k"), vx::base::json::ParseError);
}

TEST_F(ToggleLanguageTest, LoadFailures) {
    // The folder lists the link, but opening it fails as a missing file. That failure alone is
    // tolerated: it is logged and the pack is kept, empty.
    fs::create_symlink(dir_ / "gone", dir_ / "dangling.json");
    auto lang = make();
    ASSERT_EQ(lang.language_contents().size(), 1u);
    EXPECT_TRUE(lang.language_contents()[0].second.empty());
    EXPECT_EQ(logged(), "ERROR " + path("dangling.json") + " not exist. error [Errno 2] No such file or directory: '" +
                            path("dangling.json") + "'\n");
    // The empty pack still takes part in the check and, having no keys, reports each one marked.
    lang.get_language_by_key("k");
    EXPECT_EQ(logged(), "ERROR k language cannot be switched.\n");

    pack("bad.json", "[1,");
    EXPECT_THROW(make(), vx::base::json::ParseError);
    fs::remove(dir_ / "bad.json");
    fs::create_directory(dir_ / "folder.json");
    // A folder with a pack's name is an error other than a missing file, so it leaves the
    // constructor as an exception.
    EXPECT_THROW(make(), vx::base::fs::OsError);
    EXPECT_THROW(ToggleLanguage(dir_ / "missing", &log_), vx::base::fs::OsError);
}

TEST(SharedLanguage, BuiltOnceFromTheDefaultFolder) {
    auto& lang = vx::common::language();
    EXPECT_EQ(&lang, &vx::common::language());
    EXPECT_EQ(lang.get_language_by_key("greeting"), mark("greeting"));
    EXPECT_EQ(lang.get_message(mark("greeting"))["en"], "Hello");
    EXPECT_EQ(&lang.log(), &vx::common::UPLIFT_PROBE_LOG());
}

}  // namespace
