// The message-language switch: environment checks write their user-facing texts as marked
// message keys ("noirasseT#" + key + "noirasseT#"); the language packs
// (LANGUAGE_DIR/<language>[.<anything>].json, top-level members key -> text) turn a marked
// message into one text per language.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/logging.hpp"

namespace vx::common {

inline constexpr std::string_view LANGUAGE_DIR = "/etc/Velantrimox/language";
inline constexpr std::string_view LANGUAGE_SEPARATOR = "noirasseT#";

// Language type -> text, in the order the packs were listed.
using Translation = nlohmann::ordered_map<std::string, std::string>;

class ToggleLanguage {
  public:
    // Reads every pack of the folder once. The folder defaults to default_language_dir(), the
    // log to UPLIFT_PROBE_LOG(). A missing or unlistable folder and a pack that cannot be read
    // or parsed throw (fs::OsError, json::ParseError); a pack that vanished before it was
    // opened is logged and counts as empty.
    ToggleLanguage();
    explicit ToggleLanguage(std::filesystem::path language_dir, base::logging::Logger* log = nullptr);

    // "noirasseT#" + key + "noirasseT#"; logs "<key> language cannot be switched." once for
    // each pack (as read at construction) that lacks the key.
    std::string get_language_by_key(std::string_view key) const;
    // Per pack now in the folder: the key's text, the key itself when the pack lacks it (with a
    // warning), or "" for an empty key. Packs of the same language: the later one wins.
    Translation get_translated_entries(std::string_view values) const;
    // A marked message, a plain key (no separator), an empty text or no value, turned into its
    // text in every language: constant pieces kept, marked keys translated; an unpaired last
    // piece is dropped.
    Translation get_message(std::optional<std::string_view> key) const;

    const std::filesystem::path& language_dir() const noexcept { return language_dir_; }
    // Pack path (folder + "/" + file name) -> content, as read at construction.
    const std::vector<std::pair<std::string, base::json::Value>>& language_contents() const noexcept {
        return language_contents_;
    }
    base::logging::Logger& log() const noexcept { return *log_; }

  private:
    // Names of the entries ending in ".json", in directory-read order.
    std::vector<std::string> pack_names() const;
    std::string pack_path(const std::string& name) const;
    base::json::Value read_json(const std::string& file_path) const;
    std::pair<std::string, std::string> get_value_dict(std::string_view values, const std::string& file,
                                                       const std::string& file_path) const;
    void processing_dict(const std::vector<std::string>& pieces, std::size_t index,
                         Translation& translate_result) const;

    std::filesystem::path language_dir_;
    base::logging::Logger* log_;
    std::vector<std::pair<std::string, base::json::Value>> language_contents_;
};

// The folder the shared instance reads: LANGUAGE_DIR unless changed (tests and sandboxes change
// it before the first use of language()).
std::filesystem::path default_language_dir();
void set_default_language_dir(std::filesystem::path dir);

// The shared instance, built on first use. A failed construction throws to that caller (and is
// tried again by the next one).
ToggleLanguage& language();

// A message in plain text: a marked one in the English of the language packs, else in the first
// language's, else with its markers left out; a text without a marked key as it is. Never throws.
std::string plain_text(const std::string& marked);

}  // namespace vx::common
