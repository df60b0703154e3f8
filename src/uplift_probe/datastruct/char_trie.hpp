#pragma once

// A set of texts answering exact membership, one step per character: the
// check keeps the file paths of target and reserved packages in one and asks
// whether a required file is among them. A text that only begins or only
// continues a stored text is not found. remove() takes a whole text out again.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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
    [[nodiscard]] std::size_t size() const noexcept { return words_; }

  private:
    void _add_str(std::string_view word);
    static std::uint64_t edge(std::uint32_t node, unsigned char c) {
        return (static_cast<std::uint64_t>(node) << 8) | c;
    }

    // Edges (node, character) -> child; node 0 is the root. The end marks are
    // kept apart from the character keys, so no text can be taken for one.
    std::unordered_map<std::uint64_t, std::uint32_t> children_;
    std::vector<bool> ends_;
    std::size_t words_ = 0;
};

}  // namespace vx::probe
