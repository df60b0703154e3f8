// The members of a node description (the file of pre-env-check -er NODE.json) that the checks
// read: each key with the JSON type it wants and what it gives. Used to tell an operator why a
// check could not run on a node and documented in the README from the same table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env_check/check_actor/base_check_actor.hpp"

namespace vx::env_check {

enum class NodeType {
    TEXT,
    NUMBER,
    MAP,
    LIST,
    TEXT_OR_LIST,
    NUMBER_OR_TEXT,
    BOOLEAN,
};

struct NodeKey {
    // A member of the node; "a.b" is the member b of the map under a.
    std::string_view key;
    NodeType type;
    std::string_view meaning;
};

// Every node key a check reads, in the README's order.
const std::vector<NodeKey>& node_keys();

// The entry of `key`, or nullptr for a key no check reads.
const NodeKey* find_node_key(std::string_view key);

// "a text", "a number", "a map", "a list", "a text or a list of texts", "a number or a text",
// "true or false".
std::string node_type_text(NodeType type);

struct NodeFault {
    std::string key;   // the node key at fault
    std::string text;  // e.g. "the node value bak_dir is missing: it wants a text (...); ..."
};

// Why `actor` could not run on `node`: the first node value it reads (its `reads`) that the node
// lacks although it is needed, or gives with another type than the table's; when there is none, a
// key that `error` (what the actor threw) names and that is absent or of another type; else none.
std::optional<NodeFault> node_value_fault(const ActorClass& actor, const Node& node, const std::string& error);

}  // namespace vx::env_check
