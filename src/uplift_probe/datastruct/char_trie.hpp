#pragma once

// A set of texts answering exact membership, each text kept whole: the
// check keeps the file paths of target and reserved packages in one and asks
// whether a required file is among them. A text that only begins or only
// continues a stored text is not found. remove() takes a whole text out again.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/json.hpp"

namespace vx::probe {

class Trie {
  public:
    Trie();

    void add(std::string_view word);
    void add(const char* word) { add(std::string_view(word)); }
    void add(const std::string& word) { add(std::string_view(word)); }
    void add(const std::vector<std::string>& words);
    // A text, or an array of texts; anything else is RecordShapeError.
    void add(const base::json::Value& words);

    [[nodiscard]] bool search(std::string_view word) const;
    // Takes the whole text `word` out (its prefixes and longer texts stay); false when it was not held.
    bool remove(std::string_view word);

    // Number of distinct texts held.
    [[nodiscard]] std::size_t size() const noexcept { return words_.size(); }

  private:
    void _add_str(std::string_view word);
    // Lookups by std::string_view, without a copy of the text.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    // The texts themselves: membership is of whole texts only.
    std::unordered_set<std::string, TextHash, std::equal_to<>> words_;
};

}  // namespace vx::probe
