/*
 * Keeps the table of node members the checks read and uses it to explain, in an operator's terms,
 * why an actor stopped. node_value_fault() first goes through the reads the actor declares and
 * then through the table keys its error text mentions, returning the first fault it meets. Both
 * passes look the value up by dotted key, compare its JSON type with the table's and build the
 * sentence from the same fragments. The table is constant; the one piece of outside state
 * consulted is the message cache of BaseCheckActor, which can stand in for a node value.
 */
#include "env_check/check_scheduler/node_keys.hpp"

#include <algorithm>
#include <cctype>

#include "base/text.hpp"

namespace vx::env_check {

namespace {

// A new NodeType needs a case here and in node_type_text(); without one here it ends at the final
// false, and every non-null value of that type would be reported as wrong.
bool has_type(const base::json::Value& value, NodeType type) {
    switch (type) {
        case NodeType::TEXT:
            return value.is_string();
        case NodeType::NUMBER:
            // Whole numbers only: 2 fits, while 2.5 and the text "2" do not.
            return value.is_number_integer();
        case NodeType::MAP:
            return value.is_object();
        case NodeType::LIST:
            return value.is_array();
        case NodeType::TEXT_OR_LIST:
            return value.is_string() || value.is_array();
        case NodeType::NUMBER_OR_TEXT:
            return value.is_number_integer() || value.is_string();
        case NodeType::BOOLEAN:
            return value.is_boolean();
    }
    return false;
}

// Names the type actually found, in the same wording node_type_text() uses for the wanted one, so
// that both read alike in one sentence.
std::string json_type_text(const base::json::Value& value) {
    if (value.is_string())
        return "a text";
    if (value.is_boolean())
        return "true or false";
    if (value.is_number())
        return "a number";
    if (value.is_object())
        return "a map";
    if (value.is_array())
        return "a list";
    return "null";
}

// The value at a dotted key, or nullptr when a part is absent. When a part before the last is
// there but is no map, `parent` names it and its value is returned.
const base::json::Value* lookup(const Node& node, std::string_view key, std::string& parent) {
    const base::json::Value* at = &node;
    std::string walked;
    for (const std::string& part : base::text::split(key, ".")) {
        // With repo_info given as a text, looking up "repo_info.baseurl" enters repo_info in the
        // first round and stops here in the second, with parent set to "repo_info" and the text
        // returned. The caller must therefore check parent before it treats the result as the
        // value of the full key.
        if (!at->is_object()) {
            parent = walked;
            return at;
        }
        auto it = at->find(part);
        if (it == at->end())
            return nullptr;
        at = &*it;
        // Extended only after the step succeeded, so it names the value now being looked at.
        walked += (walked.empty() ? "" : ".") + part;
    }
    return at;
}

// Whether `text` names `key` as a whole word.
bool names_key(const std::string& text, std::string_view key) {
    // "_" and "." count as parts of a word, so "id" is not found inside "task_id", nor "repo_info"
    // inside "repo_info.baseurl". The cast is needed because isalnum is undefined for negative
    // char values.
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
    // A hit inside a longer word does not end the search. In "task_id id" the key "id" is rejected
    // at position 5, after the underscore, and accepted at position 8.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const std::size_t end = at + key.size();
        if ((at == 0 || !word(text[at - 1])) && (end == text.size() || !word(text[end])))
            return true;
    }
    return false;
}

// A fragment without capital or full stop, because callers place it after a comma or a colon.
std::string wants(const NodeKey& entry) {
    return "it wants " + node_type_text(entry.type) + ": " + std::string(entry.meaning);
}

// Starts with its own separator and has no closing full stop; _stopped_message() adds that one.
const char* const kWhere =
    "; the checks take it from the node file of pre-env-check -er NODE.json (env-check -t TASK gives "
    "no node values)";

}  // namespace

const std::vector<NodeKey>& node_keys() {
    // Built on first use and never changed afterwards, so references and entry pointers into it
    // stay valid for the life of the process. Order matters beyond listing: when an error text
    // names several faulty keys, the one placed first here is reported.
    static const std::vector<NodeKey> keys{
        {"report_uuid", NodeType::TEXT, "the name of the report's folder (letters, digits, \".\", \"_\", \"-\")"},
        {"task_type", NodeType::TEXT_OR_LIST, "the task or tasks whose checks run, e.g. \"pre_system_upgrade\""},
        {"user_task_on", NodeType::TEXT,
         "further priorities whose checks run, joined with \",\", e.g. \"un_reboot_post_script\" (the "
         "mandatory and unnecessary ones always run)"},
        {"upgrade_scheme", NodeType::NUMBER, "1 upgrades with the package manager, 2 copies the new system in"},
        {"ip_address", NodeType::TEXT, "the host's address, e.g. \"192.0.2.10\" (with port: the node's identity)"},
        {"port", NodeType::NUMBER_OR_TEXT, "the host's SSH port, e.g. 22"},
        {"id", NodeType::NUMBER_OR_TEXT, "the node's number in its task, e.g. 1 (names the checks' scratch files)"},
        {"source_system_version", NodeType::TEXT, "the source system, e.g. \"centos7\", \"SUSE12\" or \"OTHERS\""},
        {"real_source_system_version", NodeType::TEXT,
         "the release line of the host's release file, e.g. \"CentOS Linux release 7.9.2009 (Core)\" (the "
         "target detail check fills it in)"},
        {"target_system_version", NodeType::TEXT, "the target system, e.g. \"Tessarion22.03-LTS\""},
        {"system_detail_info", NodeType::MAP, "facts of the host, e.g. {\"systemStructure\": \"x86_64\"}"},
        {"system_detail_info.systemStructure", NodeType::TEXT, "the host's processor architecture, e.g. \"x86_64\""},
        {"repo_info", NodeType::MAP, "the target repository: baseurl, repo_name and repo_conf"},
        {"repo_info.baseurl", NodeType::LIST, "the target repository's addresses, e.g. [\"http://mirror/os/x86_64/\"]"},
        {"repo_info.repo_name", NodeType::TEXT,
         "the name of the repository file the check writes, e.g. \"target.repo\""},
        {"repo_info.repo_conf", NodeType::TEXT, "the text of that repository file ([section], name=, baseurl=, ...)"},
        {"bak_dir", NodeType::TEXT, "the folders to back up, joined with \",\", e.g. \"/opt/app,/srv\""},
        {"ignored_dir", NodeType::TEXT, "folders left out of the backup, joined with \",\", e.g. \"/boot,/run\""},
        {"bak_dir_save_path", NodeType::TEXT, "the folder the backup goes to (default /.osbak)"},
        {"persist_rpm", NodeType::TEXT, "packages kept as they are, joined with \",\" (\"\" for none)"},
        {"business_persist_rpm", NodeType::TEXT, "the business software's packages, joined with \",\" (\"\" for none)"},
        {"persist_path", NodeType::TEXT, "the business software's paths, joined with \",\" (\"\" for none)"},
        {"check_result_path", NodeType::TEXT, "the upgrade check's result file check_result-<uuid>.json"},
        {"workspace", NodeType::TEXT, "the folder of the new system tree (default /root)"},
        {"cmdline_config", NodeType::TEXT, "kernel parameters to set, e.g. \"crashkernel=512M\""},
        {"task_id", NodeType::NUMBER_OR_TEXT, "the configuration migration's task"},
        {"dst", NodeType::BOOLEAN, "true on the target host of a configuration migration"},
        {"current_step", NodeType::NUMBER_OR_TEXT, "the task's step, shown in the log lines"},
    };
    return keys;
}

const NodeKey* find_node_key(std::string_view key) {
    const auto& keys = node_keys();
    // Compares the full dotted key, so a map such as repo_info and its members are separate
    // entries and each needs its own row.
    auto it = std::find_if(keys.begin(), keys.end(), [&](const NodeKey& k) { return k.key == key; });
    return it == keys.end() ? nullptr : &*it;
}

std::string node_type_text(NodeType type) {
    switch (type) {
        case NodeType::TEXT:
            return "a text";
        case NodeType::NUMBER:
            return "a number";
        case NodeType::MAP:
            return "a map";
        case NodeType::LIST:
            return "a list";
        case NodeType::TEXT_OR_LIST:
            return "a text or a list of texts";
        case NodeType::NUMBER_OR_TEXT:
            return "a number or a text";
        case NodeType::BOOLEAN:
            return "true or false";
    }
    return "a value";
}

// A faulty declared read is reported even when the thrown error speaks of something else; the
// error text is searched only when the declared reads show no fault.
std::optional<NodeFault> node_value_fault(const ActorClass& actor, const Node& node, const std::string& error) {
    // What is wrong with the value at `key` (needed or not), or empty when nothing is.
    const auto fault_of = [&node](std::string_view key, bool needed) -> std::optional<NodeFault> {
        std::string parent;
        const base::json::Value* value = lookup(node, key, parent);
        // The fault is put on the parent, since the member cannot exist until the parent is a map.
        // This comes before the test for needed, so even an optional member under a wrongly typed
        // parent is reported.
        if (!parent.empty()) {
            const NodeKey* known = find_node_key(parent);
            return NodeFault{parent, "the node value " + parent + " is " + json_type_text(*value) + ", " +
                                         (known ? wants(*known) : std::string("it wants a map")) + kWhere};
        }
        const std::string name(key);
        const NodeKey* known = find_node_key(key);
        // An absent value is a fault only when it is needed. A key outside the table still gets a
        // message, just without the part saying what it wants.
        if (value == nullptr) {
            if (!needed)
                return std::nullopt;
            return NodeFault{name, "the node value " + name + " is missing" +
                                       (known ? ": " + wants(*known) : std::string()) + kWhere};
        }
        // Null is accepted for any type here, and a key outside the table has no type to be
        // checked against.
        if (known && !value->is_null() && !has_type(*value, known->type))
            return NodeFault{
                name, "the node value " + name + " is " + json_type_text(*value) + ", " + wants(*known) + kWhere};
        return std::nullopt;
    };
    const base::json::Value& cache = BaseCheckActor::message_cache();
    for (const flow::Entry& entry : actor.reads) {
        // Such an entry is not read from the node, so no node value can be to blame for it.
        if (entry.store == flow::Store::CACHE)
            continue;
        // A cached value that is truthy satisfies the read, and the node is not examined. If it is
        // absent or not truthy, the entry is checked like a plain node read.
        if (entry.store == flow::Store::CACHE_THEN_NODE) {
            auto it = cache.find(std::string(entry.key));
            if (it != cache.end() && truthy(*it))
                continue;
        }
        // Being optional excuses absence only; an optional value that is there with the wrong type
        // is still reported.
        if (auto fault = fault_of(entry.key, !entry.optional))
            return fault;
    }
    // A key the error names: a lookup that found nothing, a value of another type.
    for (const NodeKey& known : node_keys())
        if (names_key(error, known.key))
            if (auto fault = fault_of(known.key, true))
                return fault;
    // Nothing in the node explains the stop, so the caller falls back on the thrown text as the
    // cause.
    return std::nullopt;
}

}  // namespace vx::env_check
