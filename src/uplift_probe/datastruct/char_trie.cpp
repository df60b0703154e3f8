#include "uplift_probe/datastruct/char_trie.hpp"

#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "uplift_probe/datastruct/field_record.hpp"

namespace vx::probe {

namespace json = base::json;

Trie::Trie() : ends_(1, false) {}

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
    for (const auto& word : words) {
        if (!word.is_string())
            throw RecordShapeError(fmt::format("Trie.add: {} is no text", word.dump()));
    }
    for (const auto& word : words)
        _add_str(word.get_ref<const std::string&>());
}

void Trie::_add_str(std::string_view word) {
    std::uint32_t node = 0;
    for (const char ch : word) {
        const auto key = edge(node, static_cast<unsigned char>(ch));
        auto it = children_.find(key);
        if (it == children_.end()) {
            if (ends_.size() >= std::numeric_limits<std::uint32_t>::max())
                throw std::length_error("Trie is full");
            const auto child = static_cast<std::uint32_t>(ends_.size());
            ends_.push_back(false);
            it = children_.emplace(key, child).first;
        }
        node = it->second;
    }
    if (!ends_[node]) {
        ends_[node] = true;
        ++words_;
    }
}

bool Trie::search(std::string_view word) const {
    std::uint32_t node = 0;
    for (const char ch : word) {
        const auto it = children_.find(edge(node, static_cast<unsigned char>(ch)));
        if (it == children_.end())
            return false;
        node = it->second;
    }
    return ends_[node];
}

bool Trie::remove(std::string_view word) {
    std::uint32_t node = 0;
    for (const char ch : word) {
        const auto it = children_.find(edge(node, static_cast<unsigned char>(ch)));
        if (it == children_.end())
            return false;
        node = it->second;
    }
    if (!ends_[node])
        return false;
    ends_[node] = false;
    --words_;
    return true;
}

}  // namespace vx::probe
