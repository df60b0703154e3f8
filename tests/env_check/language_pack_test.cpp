// The shipped language packs against the message keys the actors ask for: every key that the
// actor sources name and every marked description of the production actor list has a text in
// every pack, and a marked report text turns into words through the language switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "common/switch_locale.hpp"
#include "env_check/check_scheduler/actor_list.hpp"
#include "env_check/env_check_test_support.hpp"
#include "support/files.hpp"

namespace vx::env_check {
namespace {

namespace fs = std::filesystem;
using Keys = std::set<std::string>;

const std::string kSeparator(common::LANGUAGE_SEPARATOR);

// The message keys named in the sources below src/env_check: text literals shaped like
// "<Class>_description", "<Class>_failed_reason_2", "<Class>_successful_solution",
// "<Class>_solution1" and the scheduler's "EXCEPTION_..." keys.
Keys keys_in_sources() {
    const std::regex literal(
        R"re("([A-Z][A-Za-z0-9]*_(?:description|failed|successful|solution)[^"\s]*|EXCEPTION_[A-Z_]+)")re");
    Keys keys;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(VX_SOURCE_DIR) / "src" / "env_check")) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp"))
            continue;
        const std::string text = base::fs::read_file(entry.path().string());
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it)
            keys.insert((*it)[1].str());
    }
    return keys;
}

// The keys of the marked descriptions of the production list (some are built from the class
// name and appear in no literal).
Keys description_keys() {
    Register registry;
    register_all_actors(registry);
    Keys keys;
    for (const ActorClass& actor : registry.values()) {
        const std::string& description = actor.description;
        if (description.rfind(kSeparator, 0) == 0 && description.size() > 2 * kSeparator.size())
            keys.insert(description.substr(kSeparator.size(), description.size() - 2 * kSeparator.size()));
    }
    return keys;
}

// Per pack of `dir` (file name), the keys of `keys` it lacks or gives an empty text.
std::vector<std::string> missing_keys(const fs::path& dir, const Keys& keys) {
    std::vector<std::string> missing;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".json")
            continue;
        const base::json::Value pack = base::json::loads(base::fs::read_file(entry.path().string()));
        for (const std::string& key : keys) {
            auto it = pack.find(key);
            if (it == pack.end() || !it->is_string() || it->get<std::string>().empty())
                missing.push_back(entry.path().filename().string() + ": " + key);
        }
    }
    return missing;
}

Keys every_key() {
    Keys keys = keys_in_sources();
    const Keys described = description_keys();
    keys.insert(described.begin(), described.end());
    return keys;
}

TEST(LanguagePacks, EveryKeyTheActorsAskHasATextInEveryShippedPack) {
    const Keys keys = every_key();
    // A floor, so that a scan that stopped finding keys does not pass unnoticed.
    EXPECT_GT(keys.size(), 250u);
    for (const char* key : {"EXCEPTION_SOLUTION", "MemoryCheckActor_failed_reason_3", "CpuUsageCheckActor_description",
                            "DuplicateNodeCheckActor_description", "LibsolvUpgradeCheckActor"})
        EXPECT_TRUE(keys.count(key)) << key;
    EXPECT_EQ(missing_keys(testing::shipped_language_dir(), keys), std::vector<std::string>{});
}

TEST(LanguagePacks, APackThatLacksAKeyIsFound) {
    const Keys keys = every_key();
    const vx::test::TempDir dir("vx-language-planted");
    base::json::Value pack =
        base::json::loads(base::fs::read_file((testing::shipped_language_dir() / "en_US.json").string()));
    pack.erase("BootSpaceCheckActor_failed_reason");
    pack["GrubCheckActor_failed_reason_8"] = "";
    std::ofstream(dir.path() / "en_US.json") << base::json::dumps(pack);
    EXPECT_EQ(missing_keys(dir.path(), keys), (std::vector<std::string>{"en_US.json: BootSpaceCheckActor_failed_reason",
                                                                        "en_US.json: GrubCheckActor_failed_reason_8"}));
}

TEST(LanguagePacks, TextsAreOneLineOfWordsWithoutTheSeparator) {
    for (const auto& entry : fs::directory_iterator(testing::shipped_language_dir())) {
        const base::json::Value pack = base::json::loads(base::fs::read_file(entry.path().string()));
        ASSERT_TRUE(pack.is_object()) << entry.path();
        for (const auto& [key, text] : pack.items()) {
            ASSERT_TRUE(text.is_string()) << key;
            const std::string value = text.get<std::string>();
            EXPECT_EQ(value.find(kSeparator), std::string::npos) << key;
            EXPECT_EQ(value.find('\n'), std::string::npos) << key;
            EXPECT_NE(value.find_first_not_of(" :"), std::string::npos) << key;
        }
    }
}

TEST(LanguagePacks, AMarkedReportTextTurnsIntoEnglish) {
    const common::ToggleLanguage language(testing::shipped_language_dir());
    const std::string reason = "[/.osbak]" + language.get_language_by_key("BackDirSpaceCheckActor_failed_reason_3") +
                               "Space occupied by backup files: 10.5 GB";
    const common::Translation text = language.get_message(reason);
    ASSERT_EQ(text.size(), 1u);
    EXPECT_EQ(text.at("en_US"),
              "[/.osbak] has too little free space for the backup. Space occupied by backup files: 10.5 GB");
}

}  // namespace
}  // namespace vx::env_check
