#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vx::probe::dotted {

// A trie over dotted names ("org.example.util"), one level per dotted part.
// A name counts as stored only when it was inserted whole.
//
// The end mark of a node is kept apart from its children, so a part that is
// literally "record_end" does not collide with it; the text form still writes
// the end mark as "record_end": true at the place where it was first set.
class Trie {
  public:
    Trie();
    ~Trie();
    Trie(Trie&&) noexcept;
    Trie& operator=(Trie&&) noexcept;
    Trie(const Trie&) = delete;
    Trie& operator=(const Trie&) = delete;

    void insert(std::string_view package);
    [[nodiscard]] bool search(std::string_view package) const;

    // {"a": {"b": {"record_end": true}, "record_end": true}}: nested objects in
    // insertion order, non-ASCII characters kept as they are, no indentation.
    [[nodiscard]] std::string str() const;

    static constexpr std::string_view END_MARK = "record_end";

  private:
    struct Node;
    std::unique_ptr<Node> root_;
};

}  // namespace vx::probe::dotted
