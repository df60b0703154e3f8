/*
 * Keeps dotted names as a tree with one level per part, so names that share leading parts share
 * nodes. Inserting and searching cut a name with the same splitter, which is what makes them agree
 * on odd names such as those with empty parts. Inserting adds the missing nodes and marks the last
 * one; searching walks the same path and reports that mark. The text form walks the nodes in
 * insertion order.
 */
#include "uplift_probe/tool/dotted_name_trie.hpp"

#include "base/json.hpp"

namespace vx::probe::dotted {

namespace {

// Empty parts are kept: "a..b" gives "a", "", "b", and an empty name gives one empty part, so the
// root itself is never marked as an end. The views point into the caller's text and must not
// outlive it.
std::vector<std::string_view> split_dots(std::string_view name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(name.substr(start));
            return parts;
        }
        parts.push_back(name.substr(start, dot - start));
        start = dot + 1;
    }
}

std::string json_string(std::string_view text) {
    base::json::DumpOptions options;
    options.ensure_ascii = false;
    return base::json::dumps(base::json::Value(std::string(text)), options);
}

}  // namespace

// The entry list owns the child nodes and fixes the output order; the map only points at them for
// lookup, so both must change together.
struct Trie::Node {
    // Entries in the order they were added; an entry without a child is the end mark.
    struct Entry {
        std::string key;
        std::unique_ptr<Node> child;
    };
    std::vector<Entry> entries;
    std::map<std::string, Node*, std::less<>> children;
    bool end = false;

    Node* child(std::string_view key) const {
        const auto it = children.find(key);
        return it == children.end() ? nullptr : it->second;
    }

    // Call only after a failed lookup of the key: the map would keep its old pointer while the
    // list gained a second node. The raw pointer stays valid when the list grows, because the node
    // lives on the heap.
    Node* add_child(std::string_view key) {
        auto node = std::make_unique<Node>();
        Node* raw = node.get();
        entries.push_back({std::string(key), std::move(node)});
        children.emplace(std::string(key), raw);
        return raw;
    }

    void mark_end() {
        if (!end) {
            end = true;
            entries.push_back({std::string(END_MARK), nullptr});
        }
    }

    void write(std::string& out) const {
        out += '{';
        bool first = true;
        for (const Entry& entry : entries) {
            if (!first)
                out += ", ";
            first = false;
            out += json_string(entry.key);
            out += ": ";
            if (entry.child) {
                entry.child->write(out);
            } else {
                out += "true";
            }
        }
        out += '}';
    }
};

Trie::Trie() : root_(std::make_unique<Node>()) {}
Trie::~Trie() = default;
Trie::Trie(Trie&&) noexcept = default;
Trie& Trie::operator=(Trie&&) noexcept = default;

void Trie::insert(std::string_view package) {
    if (!root_)
        root_ = std::make_unique<Node>();  // a moved-from trie starts again empty
    Node* cur = root_.get();
    for (std::string_view part : split_dots(package)) {
        Node* next = cur->child(part);
        cur = next ? next : cur->add_child(part);
    }
    cur->mark_end();
}

bool Trie::search(std::string_view package) const {
    if (!root_)
        return false;
    const Node* cur = root_.get();
    for (std::string_view part : split_dots(package)) {
        cur = cur->child(part);
        if (cur == nullptr)
            return false;
    }
    // Reaching a node is not enough: after inserting "a.b", the path "a" exists but carries no end
    // mark.
    return cur->end;
}

std::string Trie::str() const {
    if (!root_)
        return "{}";
    std::string out;
    root_->write(out);
    return out;
}

}  // namespace vx::probe::dotted
