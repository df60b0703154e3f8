/*
 * Stores whole texts in a hash set; the add() overloads all end in _add_str(), and search() and
 * remove() look up by view without building a string.
 */
#include "uplift_probe/datastruct/char_trie.hpp"

#include <fmt/format.h>

#include "uplift_probe/datastruct/field_record.hpp"

namespace vx::probe {

namespace json = base::json;

Trie::Trie() = default;

void Trie::add(std::string_view word) {
    _add_str(word);
}

void Trie::add(const std::vector<std::string>& words) {
    for (const auto& word : words)
        _add_str(word);
}

void Trie::add(const json::Value& words) {
    if (words.is_string()) {
        _add_str(words.get_ref<const std::string&>());
        return;
    }
    if (!words.is_array())
        throw RecordShapeError(fmt::format("Trie.add takes a text or texts, not {}", words.type_name()));
    // All elements are checked before the first is stored, so ["a", 1] throws and leaves the set
    // unchanged, without "a".
    for (const auto& word : words) {
        if (!word.is_string())
            throw RecordShapeError(fmt::format("Trie.add: {} is no text", word.dump()));
    }
    for (const auto& word : words)
        _add_str(word.get_ref<const std::string&>());
}

void Trie::_add_str(std::string_view word) {
    // A text already held is left as it is, so size() counts it once.
    words_.emplace(word);
}

bool Trie::search(std::string_view word) const {
    return words_.find(word) != words_.end();
}

bool Trie::remove(std::string_view word) {
    const auto found = words_.find(word);
    if (found == words_.end())
        return false;
    // Erasing by iterator reuses the lookup just made.
    words_.erase(found);
    return true;
}

}  // namespace vx::probe
