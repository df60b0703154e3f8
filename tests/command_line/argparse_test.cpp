// The parser is compared with CPython's argparse: the same parser description
// and command line must give the same output, exit status and namespace.
#include "command_line/argparse.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/python.hpp"

namespace ap = vx::cli::argparse;
using json = nlohmann::json;

namespace {

// --- building a parser from its JSON description -------------------------------

ap::Value to_value(const json& j) {
    // An empty Value plays the part of Python's None.
    if (j.is_null())
        return {};
    if (j.is_boolean())
        return j.get<bool>();
    // Whole numbers are tested apart from floats because the two print differently in Python: 2
    // and 2.0 must not end up as the same Value.
    if (j.is_number_integer())
        return j.get<long long>();
    if (j.is_number_float())
        return j.get<double>();
    if (j.is_string())
        return j.get<std::string>();
    // Whatever is left is read as a list, with its elements converted by the same rules. A JSON
    // object would lose its keys here, so the descriptions give values only as scalars or arrays.
    ap::Value::List list;
    for (const auto& e : j)
        list.push_back(to_value(e));
    return list;
}

// A name that is not listed gives the default format, unlike to_action, which throws on a name it
// does not know.
ap::HelpFormat to_format(const std::string& s) {
    if (s == "RawDescription")
        return ap::HelpFormat::RawDescription;
    if (s == "RawText")
        return ap::HelpFormat::RawText;
    if (s == "ArgumentDefaults")
        return ap::HelpFormat::ArgumentDefaults;
    return ap::HelpFormat::Default;
}

ap::ActionKind to_action(const std::string& s) {
    static const std::map<std::string, ap::ActionKind> kinds{
        {"store", ap::ActionKind::Store},          {"store_const", ap::ActionKind::StoreConst},
        {"store_true", ap::ActionKind::StoreTrue}, {"store_false", ap::ActionKind::StoreFalse},
        {"append", ap::ActionKind::Append},        {"append_const", ap::ActionKind::AppendConst},
        {"count", ap::ActionKind::Count},          {"help", ap::ActionKind::Help},
        {"version", ap::ActionKind::Version},      {"extend", ap::ActionKind::Extend}};
    // An unknown action throws std::out_of_range. As run_cpp catches only DefinitionError while
    // building, a misspelt action fails the test and cannot pass for an expected definition error.
    return kinds.at(s);
}

// A JSON number is a fixed count, so 2 takes exactly two arguments. A string is one of Python's
// symbols, where "..." is argparse.REMAINDER and "A..." is argparse.PARSER.
ap::Nargs to_nargs(const json& j) {
    if (j.is_number_integer())
        return ap::Nargs(j.get<int>());
    const auto s = j.get<std::string>();
    if (s == "...")
        return ap::Nargs::remainder();
    if (s == "A...")
        return ap::Nargs::parser();
    // The one-character forms ?, * and + end up here. Only the first character is looked at, and
    // an empty string throws.
    return ap::Nargs(s.at(0));
}

// Reads an optional setting. A key that is absent gives nullopt, which keeps "not given" apart
// from "given but empty", as with the empty help text of output in the "wrap" parser. A key that
// is present must have the type T, or the JSON library throws.
template <typename T>
std::optional<T> opt(const json& j, const char* key) {
    if (!j.contains(key))
        return std::nullopt;
    return j.at(key).get<T>();
}

// Fills in only the settings that the description names and leaves the others as ArgumentOptions
// has them, much as a Python call leaves out keyword arguments.
ap::ArgumentOptions to_argument_options(const json& k) {
    ap::ArgumentOptions o;
    if (k.contains("action"))
        o.action = to_action(k["action"]);
    if (k.contains("nargs"))
        o.nargs = to_nargs(k["nargs"]);
    if (k.contains("const"))
        o.const_value = to_value(k["const"]);
    // Whether a default was given at all must stay visible. In the "defaults" parser, pos has
    // none, so the parser-wide "AD" applies to it, while --two keeps its own 2.
    if (k.contains("default"))
        o.default_value = to_value(k["default"]);
    if (k.contains("type")) {
        const auto t = k["type"].get<std::string>();
        // Any type name other than int and float is taken as str.
        o.type = t == "int" ? ap::Type::integer() : t == "float" ? ap::Type::floating() : ap::Type::str();
    }
    if (k.contains("choices")) {
        std::vector<ap::Value> choices;
        for (const auto& c : k["choices"])
            choices.push_back(to_value(c));
        // The choices keep their JSON types, because argparse compares them after converting the
        // argument: "-n 2" is looked up as the number 2 in [1, 2, 3], not as the text "2".
        o.choices = choices;
    }
    o.required = opt<bool>(k, "required");
    o.help = opt<std::string>(k, "help");
    o.metavar = opt<std::string>(k, "metavar");
    o.dest = opt<std::string>(k, "dest");
    o.version = opt<std::string>(k, "version");
    return o;
}

// Turns a JSON description into a parser. build() reads the constructor settings, then apply()
// runs the steps, and both recurse: settings into parent parsers, steps into sub-commands. The
// Builder owns the parsers that build() makes, so it must outlive any use of the reference that
// build() returns.
class Builder {
  public:
    ap::ArgumentParser& build(const json& def) {
        // The settings come first because reading them builds the parents, which have to exist
        // before the child that takes over their arguments.
        auto options = parser_options(def.value("kwargs", json::object()));
        owned_.push_back(std::make_unique<ap::ArgumentParser>(std::move(options)));
        ap::ArgumentParser& parser = *owned_.back();
        // The parser is already owned at this point, so a DefinitionError thrown by a step does
        // not leak it.
        apply(parser, def.value("steps", json::array()));
        return parser;
    }

  private:
    ap::ParserOptions parser_options(const json& k) {
        ap::ParserOptions o;
        o.prog = opt<std::string>(k, "prog");
        o.usage = opt<std::string>(k, "usage");
        o.description = opt<std::string>(k, "description");
        o.epilog = opt<std::string>(k, "epilog");
        // A parent is a whole description of its own and may have parents too. The options hold
        // plain pointers, which stay valid because build() has put the parents in owned_.
        if (k.contains("parents"))
            for (const auto& p : k["parents"])
                o.parents.push_back(&build(p));
        if (k.contains("formatter_class"))
            o.formatter_class = to_format(k["formatter_class"]);
        if (k.contains("prefix_chars"))
            o.prefix_chars = k["prefix_chars"];
        o.fromfile_prefix_chars = opt<std::string>(k, "fromfile_prefix_chars");
        if (k.contains("argument_default"))
            o.argument_default = to_value(k["argument_default"]);
        // Left alone unless given. The parents in these descriptions turn it off, because a parent
        // and a child that both add -h would clash.
        if (k.contains("add_help"))
            o.add_help = k["add_help"];
        if (k.contains("allow_abbrev"))
            o.allow_abbrev = k["allow_abbrev"];
        return o;
    }

    // A missing "names" key gives an empty list and no JSON error, which leaves the verdict to
    // add_argument.
    static std::vector<std::string> names(const json& j) {
        return j.contains("names") ? j["names"].get<std::vector<std::string>>() : std::vector<std::string>{};
    }

    // Runs the steps in the order they are written, which counts: argparse lists arguments in its
    // help, and fills positionals, in the order they were added. A step whose op is none of the
    // four names is passed over without an error.
    void apply(ap::ArgumentParser& parser, const json& steps) {
        for (const auto& step : steps) {
            const auto op = step.at("op").get<std::string>();
            if (op == "arg") {
                // Operator[] on a const JSON object needs the key to be present, so an argument
                // without settings still carries an empty "kwargs".
                parser.add_argument(names(step), to_argument_options(step["kwargs"]));
            } else if (op == "group") {
                // The arguments are added through the group and not the parser, which puts them
                // under the group's own heading in the help.
                auto& group =
                    parser.add_argument_group(opt<std::string>(step, "title"), opt<std::string>(step, "description"));
                for (const auto& arg : step.value("arguments", json::array()))
                    group.add_argument(names(arg), to_argument_options(arg["kwargs"]));
            } else if (op == "defaults") {
                // The values come as [name, value] pairs because nlohmann::json sorts the keys of
                // an object, and the order in which defaults are set can show in the order of the
                // namespace's entries.
                std::vector<std::pair<std::string, ap::Value>> values;
                for (const auto& kv : step["values"])
                    values.emplace_back(kv[0], to_value(kv[1]));
                parser.set_defaults(values);
            } else if (op == "subparsers") {
                const json k = step.value("kwargs", json::object());
                // C++20 wants designated initialisers in the order the fields are declared, so a
                // new one cannot simply go at the end.
                auto& subparsers = parser.add_subparsers({
                    .title = opt<std::string>(k, "title"),
                    .description = opt<std::string>(k, "description"),
                    .prog = opt<std::string>(k, "prog"),
                    .dest = opt<std::string>(k, "dest"),
                    .required = k.value("required", false),
                    .help = opt<std::string>(k, "help"),
                    .metavar = opt<std::string>(k, "metavar"),
                });
                // value() returns a copy, so the list does not point into step. The range-for
                // keeps that copy alive until the loop ends.
                for (const auto& sub : step.value("parsers", json::array())) {
                    // A sub-command takes the same settings as a top-level parser, so they are
                    // read by the same function, which also builds any parents it names.
                    const auto po = parser_options(sub.value("kwargs", json::object()));
                    ap::SubParserOptions so;
                    if (sub.contains("aliases"))
                        so.aliases = sub["aliases"].get<std::vector<std::string>>();
                    so.help = opt<std::string>(sub, "help");
                    // The settings are carried over one by one because SubParserOptions is a
                    // separate type. A setting added to parser_options must be copied here as
                    // well, or it will be lost for sub-commands. Without a prog of its own, a
                    // sub-command is shown under its parent's, as in "tool b".
                    so.prog = po.prog;
                    so.usage = po.usage;
                    so.description = po.description;
                    so.epilog = po.epilog;
                    so.parents = po.parents;
                    so.formatter_class = po.formatter_class;
                    so.prefix_chars = po.prefix_chars;
                    so.fromfile_prefix_chars = po.fromfile_prefix_chars;
                    so.argument_default = po.argument_default;
                    so.add_help = po.add_help;
                    so.allow_abbrev = po.allow_abbrev;
                    auto& child = subparsers.add_parser(sub.at("name"), so);
                    // This recursion is what gives nested commands, such as download-upgrade-pkg
                    // inside upgrade-check inside "front".
                    apply(child, sub.value("steps", json::array()));
                }
            }
        }
    }

    // Held by pointer, so that growth of the vector moves only the pointers. The parsers stay
    // where they are, and with them the references returned by build() and the addresses kept as
    // parents.
    std::vector<std::unique_ptr<ap::ArgumentParser>> owned_;
};

// Writes the namespace as Python prints a list of pairs, for example [('q', False), ('n', None)].
// The text is compared as a whole, so the order of the entries counts as much as their values.
std::string items_repr(const ap::Namespace& ns) {
    std::string out = "[";
    bool first = true;
    for (const auto& [k, v] : ns.items()) {
        if (!first)
            out += ", ";
        first = false;
        // The name goes through Value too, so that it gets the same quoting and escaping as a
        // string value.
        out += "(" + ap::Value(k).repr() + ", " + v.repr() + ")";
    }
    return out + "]";
}

// What one run left behind. code is set only when the parser exited and items only when parse_args
// returned, so at most one of them has a value. A run that only formats help sets neither, and
// after a definition error the other fields stay empty.
struct Outcome {
    std::string out, err;
    std::optional<int> code;
    std::optional<std::string> items;
    bool definition_error = false;
};

// Runs one case on the C++ parser. The width goes through COLUMNS, as it does for Python's
// argparse. The variable keeps its value after the call, so it is set anew for each case, to 80
// when the case names no width.
Outcome run_cpp(const json& c) {
    Outcome o;
    ::setenv("COLUMNS", std::to_string(c.value("columns", 80)).c_str(), 1);
    std::ostringstream out, err;
    // Sends what the parser prints to strings, so that usage and error text can be compared and
    // does not mix with the test's own output.
    const ap::Console console{&out, &err};
    // Declared outside the try block because the parser it owns is still used in the next one.
    Builder builder;
    ap::ArgumentParser* parser = nullptr;
    try {
        parser = &builder.build(c["parser"]);
    } catch (const ap::DefinitionError&) {
        o.definition_error = true;
        return o;
    }
    // From here on only Exit is expected. A DefinitionError thrown while parsing is not caught, so
    // it fails the test and is not counted as a refused description.
    try {
        if (c.value("help", false)) {
            // Formats the help without going through -h, so there is no exit and the text is the
            // only result.
            out << parser->format_help();
        } else {
            // When parse_args exits by throwing, the assignment never takes place and items stays
            // empty.
            o.items = items_repr(parser->parse_args(c["argv"].get<std::vector<std::string>>(), console));
        }
    } catch (const ap::Exit& e) {
        o.code = e.code;
    }
    // Read after the catch, so the text printed before an exit is kept.
    o.out = out.str();
    o.err = err.str();
    return o;
}

// --- the parser descriptions ---------------------------------------------------------

const char* kParsers = R"JSON({
"front": {
  "kwargs": {"prog": "Velantrimox-upgrade-check",
             "description": "Velantrimox-upgrade-check command is used to perform a pre-upgrade check",
             "fromfile_prefix_chars": "@",
             "parents": [{"kwargs": {"add_help": false}, "steps": [
               {"op": "arg", "names": ["-v", "--version"],
                "kwargs": {"action": "version", "version": "2.0.0.630", "help": "show version"}}]}]},
  "steps": [
    {"op": "subparsers", "kwargs": {"title": "subcommands"}, "parsers": [
      {"name": "upgrade-check", "aliases": ["uc"], "help": "check before upgrade",
       "kwargs": {"formatter_class": "RawText"}, "steps": [
        {"op": "arg", "names": ["-repo"], "kwargs": {"dest": "repo_urls", "default": "",
          "help": "the repository urls of target OS, for examples:\nhttp://repo.example/os/x86_64,http://repo.example/updates/x86_64"}},
        {"op": "arg", "names": ["-r"], "kwargs": {"dest": "reserved_names", "default": "",
          "help": "reserved packages and reserved paths that will reserved and not upgrade"}},
        {"op": "arg", "names": ["-b"], "kwargs": {"dest": "business_pkg_names", "default": "", "help": "business software names"}},
        {"op": "arg", "names": ["-o"], "kwargs": {"dest": "data_files", "default": "",
          "help": "path of the data files collected from the node to be upgraded"}},
        {"op": "arg", "names": ["-s"], "kwargs": {"dest": "relationship_files", "default": "",
          "help": "path of the software dependency diagram files"}},
        {"op": "arg", "names": ["-os_name"], "kwargs": {"dest": "source_os_name", "default": "", "help": "source OS name"}},
        {"op": "arg", "names": ["-schema"], "kwargs": {"dest": "schema", "default": 1, "type": "int", "help": "upgrade schema"}},
        {"op": "arg", "names": ["-target_os_name"], "kwargs": {"dest": "target_os_name", "default": "tessarion-3",
          "help": "target OS name (default: tessarion-3)"}},
        {"op": "subparsers", "kwargs": {"description": "download all packages for upgrade"}, "parsers": [
          {"name": "download-upgrade-pkg", "aliases": ["dup"], "help": "download pkg cmd", "steps": [
            {"op": "arg", "names": ["-d"], "kwargs": {"dest": "uuid", "default": "UNKNOWN", "help": "upgrade check log uuid"}},
            {"op": "arg", "names": ["-c"], "kwargs": {"dest": "check_result", "required": true, "help": "check result report path"}},
            {"op": "arg", "names": ["-p"], "kwargs": {"dest": "download_dir", "required": true, "help": "upgrade pkg download dir"}},
            {"op": "defaults", "values": [["func", "download"]]}]}]},
        {"op": "defaults", "values": [["func", "upgrade_check"]]}]},
      {"name": "env-check", "aliases": ["post-ec"], "help": "check the environment after upgrade", "steps": [
        {"op": "defaults", "values": [["func", "env_check"]]}]},
      {"name": "integrity-check", "aliases": ["ic"], "help": "check the integrity after upgrade", "steps": [
        {"op": "arg", "names": ["-c"], "kwargs": {"dest": "c", "required": true, "help": "check result path"}},
        {"op": "defaults", "values": [["func", "integrity"]]}]}]}]},
"kinds": {
  "kwargs": {"prog": "kinds", "description": "All the kinds of actions."},
  "steps": [
    {"op": "arg", "names": ["-v", "--verbose"], "kwargs": {"action": "count", "help": "more output"}},
    {"op": "arg", "names": ["-q"], "kwargs": {"action": "store_true", "help": "quiet"}},
    {"op": "arg", "names": ["--no-x"], "kwargs": {"action": "store_false", "dest": "x"}},
    {"op": "arg", "names": ["-a", "--add"], "kwargs": {"action": "append", "help": "add one"}},
    {"op": "arg", "names": ["--c"], "kwargs": {"action": "store_const", "const": 42}},
    {"op": "arg", "names": ["--k"], "kwargs": {"action": "append_const", "const": "k", "dest": "add"}},
    {"op": "arg", "names": ["-n"], "kwargs": {"type": "int", "choices": [1, 2, 3], "help": "one of %(choices)s"}},
    {"op": "arg", "names": ["-f"], "kwargs": {"type": "float", "help": "a number, default %(default)s"}},
    {"op": "arg", "names": ["--opt"], "kwargs": {"nargs": "?", "const": "C", "default": "D"}},
    {"op": "arg", "names": ["--many"], "kwargs": {"nargs": "*"}},
    {"op": "arg", "names": ["--plus"], "kwargs": {"nargs": "+", "type": "int"}},
    {"op": "arg", "names": ["--two"], "kwargs": {"nargs": 2, "metavar": "X"}},
    {"op": "arg", "names": ["--ext"], "kwargs": {"action": "extend", "nargs": "+"}},
    {"op": "arg", "names": ["--pick"], "kwargs": {"choices": ["a", "b"], "default": "a", "help": "pick (%(default)s)"}},
    {"op": "arg", "names": ["--sdef"], "kwargs": {"type": "int", "default": "5"}},
    {"op": "arg", "names": ["src"], "kwargs": {"help": "the source"}},
    {"op": "arg", "names": ["rest"], "kwargs": {"nargs": "*", "help": "everything else"}}]},
"positionals": {
  "kwargs": {"prog": "pos"},
  "steps": [
    {"op": "arg", "names": ["first"], "kwargs": {"nargs": "?", "default": "F"}},
    {"op": "arg", "names": ["middle"], "kwargs": {"nargs": "+"}},
    {"op": "arg", "names": ["last"], "kwargs": {"nargs": 2, "type": "int"}},
    {"op": "arg", "names": ["-x"], "kwargs": {}}]},
"abbrev": {
  "kwargs": {"prog": "abbrev"},
  "steps": [
    {"op": "arg", "names": ["--foo"], "kwargs": {}},
    {"op": "arg", "names": ["--fob"], "kwargs": {}},
    {"op": "arg", "names": ["--bar-baz"], "kwargs": {"action": "store_true"}},
    {"op": "arg", "names": ["-long"], "kwargs": {}},
    {"op": "arg", "names": ["-l"], "kwargs": {"action": "store_true"}}]},
"noabbrev": {
  "kwargs": {"prog": "noabbrev", "allow_abbrev": false},
  "steps": [
    {"op": "arg", "names": ["--foo"], "kwargs": {}},
    {"op": "arg", "names": ["-long"], "kwargs": {}}]},
"subcmd": {
  "kwargs": {"prog": "tool"},
  "steps": [
    {"op": "arg", "names": ["-g"], "kwargs": {"action": "store_true", "help": "global flag"}},
    {"op": "subparsers", "kwargs": {"dest": "cmd", "required": true, "help": "the command"}, "parsers": [
      {"name": "a", "help": "do a", "steps": [
        {"op": "arg", "names": ["name"], "kwargs": {}},
        {"op": "defaults", "values": [["func", "a"]]}]},
      {"name": "b", "aliases": ["bee", "bb"], "steps": [
        {"op": "arg", "names": ["-t"], "kwargs": {"choices": ["prior_uplift", "rollback", "upgrade"]}}]}]}]},
"nosub": {
  "kwargs": {"prog": "Velantrimox-upgrade", "description": "Velantrimox-upgrade is used for upgrade",
             "fromfile_prefix_chars": "@",
             "parents": [{"kwargs": {"add_help": false}, "steps": [
               {"op": "arg", "names": ["-v", "--version"],
                "kwargs": {"action": "version", "version": "%(prog)s 1.0", "help": "show version"}}]}]},
  "steps": [{"op": "subparsers", "kwargs": {"title": "subcommands"}}]},
"wrap": {
  "kwargs": {"prog": "a-rather-long-program-name-for-wrapping",
             "description": "Velantrimox-upgrade-check command is used to perform a pre-upgrade check of a very-long-hyphenated-word-that-goes-on-and-on-and-on and --dashes-- in text.",
             "epilog": "Text after   the   options,\n\n\n\nwrapped."},
  "steps": [
    {"op": "arg", "names": ["-c", "--config-file-with-a-long-name"], "kwargs": {"metavar": "PATH", "required": true,
      "help": "configuration file; this help is long enough that it wraps over several lines of the help text"}},
    {"op": "arg", "names": ["--level"], "kwargs": {"choices": ["debug", "info", "warning", "error"], "default": "info"}},
    {"op": "arg", "names": ["--supercalifragilisticexpialidocious-option"], "kwargs": {"action": "store_true", "help": "x"}},
    {"op": "arg", "names": ["inputs"], "kwargs": {"nargs": "+", "metavar": "INPUT", "help": "input files"}},
    {"op": "arg", "names": ["output"], "kwargs": {"nargs": "?", "help": ""}},
    {"op": "group", "title": "extra", "description": "Extra options that are grouped together.", "arguments": [
      {"names": ["--extra"], "kwargs": {"help": "an extra option"}}]}]},
"shortprog": {
  "kwargs": {"prog": "p"},
  "steps": [
    {"op": "arg", "names": ["--alpha"], "kwargs": {}},
    {"op": "arg", "names": ["--beta"], "kwargs": {}},
    {"op": "arg", "names": ["--gamma"], "kwargs": {}},
    {"op": "arg", "names": ["--delta"], "kwargs": {}},
    {"op": "arg", "names": ["positional_one"], "kwargs": {}},
    {"op": "arg", "names": ["positional_two"], "kwargs": {"nargs": "*"}}]},
"rawdesc": {
  "kwargs": {"prog": "raw", "formatter_class": "RawDescription",
             "description": "  line one\n    line two indented\n\nafter blank", "epilog": "end\n"},
  "steps": [{"op": "arg", "names": ["-x"], "kwargs": {"help": "kept   as\nwrapped text"}}]},
"defaults": {
  "kwargs": {"prog": "defs", "formatter_class": "ArgumentDefaults", "argument_default": "AD"},
  "steps": [
    {"op": "arg", "names": ["--one"], "kwargs": {"help": "first"}},
    {"op": "arg", "names": ["--two"], "kwargs": {"type": "int", "default": 2, "help": "second"}},
    {"op": "arg", "names": ["--flag"], "kwargs": {"action": "store_true", "help": "a flag"}},
    {"op": "arg", "names": ["pos"], "kwargs": {"nargs": "?", "help": "optional positional"}},
    {"op": "defaults", "values": [["extra", 7], ["one", "ONE"]]}]},
"prefix": {
  "kwargs": {"prog": "plus", "prefix_chars": "+-"},
  "steps": [
    {"op": "arg", "names": ["+x"], "kwargs": {"action": "store_true"}},
    {"op": "arg", "names": ["++long"], "kwargs": {}},
    {"op": "arg", "names": ["-y"], "kwargs": {}}]},
"negative": {
  "kwargs": {"prog": "neg"},
  "steps": [
    {"op": "arg", "names": ["-1"], "kwargs": {"dest": "one", "action": "store_true"}},
    {"op": "arg", "names": ["x"], "kwargs": {"nargs": "?"}}]},
"unicode": {
  "kwargs": {"prog": "outil",
             "description": "Größenprüfung für das Zielsystem — eine längere Beschreibung, die umbrochen wird, mit Wörtern-mit-Bindestrich."},
  "steps": [
    {"op": "arg", "names": ["--größe"], "kwargs": {"metavar": "GRÖSSE",
      "help": "Die Größe der Überprüfung in Einheiten; ein langer Hilfetext mit Umlauten äöü und ßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßßß"}},
    {"op": "arg", "names": ["-ü"], "kwargs": {"action": "store_true", "help": "ü"}},
    {"op": "arg", "names": ["-x"], "kwargs": {"action": "store_true"}},
    {"op": "arg", "names": ["datei"], "kwargs": {"help": "中文帮助文本测试换行中文帮助文本测试换行中文帮助文本测试换行中文帮助文本测试换行中文帮助文本测试换行"}}]},
"greedy": {
  "kwargs": {"prog": "greedy"},
  "steps": [
    {"op": "arg", "names": ["a"], "kwargs": {"nargs": "*"}},
    {"op": "arg", "names": ["b"], "kwargs": {"nargs": 2}},
    {"op": "arg", "names": ["c"], "kwargs": {"nargs": "?", "default": "C"}},
    {"op": "arg", "names": ["--o"], "kwargs": {"nargs": "+"}},
    {"op": "arg", "names": ["-r"], "kwargs": {"nargs": "..."}}]},
"conflict": {
  "kwargs": {"prog": "conflict", "parents": [{"kwargs": {"add_help": false}, "steps": [
      {"op": "arg", "names": ["-x"], "kwargs": {}}]}]},
  "steps": [{"op": "arg", "names": ["-x"], "kwargs": {}}]},
"badnargs": {
  "kwargs": {"prog": "bad"},
  "steps": [{"op": "arg", "names": ["-x"], "kwargs": {"nargs": 0}}]}
})JSON";

// One command line for one of the parsers in kParsers. With help set, argv is not used and only
// the help text at the given width is compared. The width also matters to ordinary runs, since
// usage text in error output wraps to it.
struct Case {
    const char* parser;
    std::vector<std::string> argv;
    int columns = 80;
    bool help = false;
};

// The parser name must be a key of kParsers, or setting up the suite throws. "{dir}" stands for
// the temporary folder, whose path is not known until then. An empty argv without the help flag is
// a real parse of no arguments.
std::vector<Case> cases() {
    // Two cases traced: "positionals" with m 1 2 has too few words for the optional first, so
    // first keeps "F", middle gets m and last gets 1 and 2. "greedy" with 1 2 3 4 5 gives a the
    // words 1 2 3, b the words 4 5, and c its default "C".
    return {
        // the shape of the front ends
        {"front", {}},
        {"front", {"-h"}},
        {"front", {"--help"}},
        {"front", {"-v"}},
        {"front", {"--version"}},
        {"front", {"--ver"}},
        {"front", {"--he"}},
        {"front", {"-v", "uc"}},
        {"front", {"uc"}},
        {"front", {"upgrade-check", "-repo", "http://x", "-os_name", "centos", "-b", "app"}},
        {"front", {"uc", "-schema", "abc"}},
        {"front", {"uc", "-schema", " 7 "}},
        {"front", {"uc", "-schema", "-5"}},
        {"front", {"uc", "-schema", "1_000"}},
        {"front", {"uc", "-schema", "0x10"}},
        {"front", {"uc", "-re", "x"}},
        {"front", {"uc", "-rep", "x"}},
        {"front", {"uc", "-os", "x"}},
        {"front", {"uc", "-os_n", "x"}},
        {"front", {"uc", "-rfoo"}},
        {"front", {"uc", "-r=foo"}},
        {"front", {"uc", "-repo=-x"}},
        {"front", {"uc", "-repo", "-x"}},
        {"front", {"uc", "-repo"}},
        {"front", {"uc", "-target_os_name", ""}},
        {"front", {"uc", "-h"}},
        {"front", {"uc", "dup", "-c", "a", "-p", "b"}},
        {"front", {"uc", "-r", "pkg", "download-upgrade-pkg", "-d", "id1", "-c", "a", "-p", "b"}},
        {"front", {"uc", "dup"}},
        {"front", {"uc", "dup", "-c"}},
        {"front", {"uc", "dup", "-h"}},
        {"front", {"uc", "zz"}},
        {"front", {"zz"}},
        {"front", {"--", "uc"}},
        {"front", {"uc", "--bogus"}},
        {"front", {"--bogus", "uc"}},
        {"front", {"-x"}},
        {"front", {"post-ec"}},
        {"front", {"env-check", "extra", "words"}},
        {"front", {"ic"}},
        {"front", {"ic", "-c", "x"}},
        {"front", {"ic", "-c", "x", "extra"}},
        {"front", {"@{dir}/args1"}},
        {"front", {"@{dir}/args2"}},
        {"front", {"@{dir}/args3"}},
        {"front", {"@{dir}/args4"}},
        {"front", {"uc", "@{dir}/args5"}},
        {"front", {"@{dir}/missing"}},
        {"front", {"@{dir}"}},
        {"front", {"@"}},
        {"front", {}, 40, true},
        {"front", {}, 200, true},
        // actions, types, nargs
        {"kinds", {}, 80, true},
        {"kinds", {}, 50, true},
        {"kinds", {"s"}},
        {"kinds", {}},
        {"kinds", {"-vvv", "s"}},
        {"kinds", {"-v", "--verbose", "s"}},
        {"kinds", {"-qv", "s"}},
        {"kinds", {"-vq", "s"}},
        {"kinds", {"-qz", "s"}},
        {"kinds", {"-q=", "s"}},
        {"kinds", {"--no-x", "s"}},
        {"kinds", {"-a", "1", "-a", "2", "--k", "s"}},
        {"kinds", {"-a1", "--add=2", "--ad", "3", "s"}},
        {"kinds", {"--c", "s"}},
        {"kinds", {"--c=3", "s"}},
        {"kinds", {"-n", "2", "s"}},
        {"kinds", {"-n", "4", "s"}},
        {"kinds", {"-n", "x", "s"}},
        {"kinds", {"-n2", "s"}},
        {"kinds", {"-f", "1e3", "s"}},
        {"kinds", {"-f", " 2.5 ", "s"}},
        {"kinds", {"-f", "1_0.5", "s"}},
        {"kinds", {"-f", "-inf", "s"}},
        {"kinds", {"-f", "1e16", "s"}},
        {"kinds", {"-f", "0.0001", "s"}},
        {"kinds", {"-f", ".5e-5", "s"}},
        {"kinds", {"-f", "abc", "s"}},
        {"kinds", {"-f", "1._5", "s"}},
        {"kinds", {"--opt", "s"}},
        {"kinds", {"--opt"}},
        {"kinds", {"--opt", "v", "s"}},
        {"kinds", {"--opt=", "s"}},
        {"kinds", {"--many", "s"}},
        {"kinds", {"s", "--many"}},
        {"kinds", {"s", "--many", "1", "2"}},
        {"kinds", {"--plus", "s"}},
        {"kinds", {"s", "--plus"}},
        {"kinds", {"s", "--plus", "1", "2"}},
        {"kinds", {"--two", "a", "s"}},
        {"kinds", {"--two", "a", "b", "s"}},
        {"kinds", {"--ext", "a", "b", "--ext", "c", "s"}},
        {"kinds", {"--pick", "c", "s"}},
        {"kinds", {"--pick", "b", "s"}},
        {"kinds", {"--sdef", "7", "s"}},
        {"kinds", {"s", "t", "u"}},
        {"kinds", {"--verb", "s"}},
        {"kinds", {"--v", "s"}},
        {"kinds", {"--", "-s"}},
        {"kinds", {"s", "--", "-x", "-y"}},
        {"kinds", {"s", "--", "--", "x"}},
        {"kinds", {"-1"}},
        {"kinds", {"-1.5", "-.5"}},
        {"kinds", {"-2\n", "-5.", "-1.2.3"}},
        {"kinds", {"a b", "-c d"}},
        {"kinds", {"s", "--unknown", "u"}},
        {"kinds", {"-q", "-h", "--bogus"}},
        // positionals
        {"positionals", {"m", "1", "2"}},
        {"positionals", {"f", "m1", "m2", "1", "2"}},
        {"positionals", {"m", "1"}},
        {"positionals", {"m", "1", "x"}},
        {"positionals", {"m", "-x", "v", "1", "2"}},
        {"positionals", {"-x", "v", "m", "1", "2"}},
        {"positionals", {}},
        {"positionals", {}, 80, true},
        // abbreviations
        {"abbrev", {"--fo", "1"}},
        {"abbrev", {"--foo", "1", "--fob", "2"}},
        {"abbrev", {"--fob=2"}},
        {"abbrev", {"--b"}},
        {"abbrev", {"--bar"}},
        {"abbrev", {"--bar=x"}},
        {"abbrev", {"-lo", "v"}},
        {"abbrev", {"-lon", "v"}},
        {"abbrev", {"-l"}},
        {"abbrev", {"-lx"}},
        {"abbrev", {"--=x"}},
        {"noabbrev", {"--fo", "1"}},
        {"noabbrev", {"-lon", "v"}},
        // sub-commands
        {"subcmd", {}},
        {"subcmd", {"zz"}},
        {"subcmd", {"a", "n"}},
        {"subcmd", {"-g", "a", "n"}},
        {"subcmd", {"a"}},
        {"subcmd", {"a", "n", "-g"}},
        {"subcmd", {"bee", "-t", "rollback"}},
        {"subcmd", {"bb", "-t", "later"}},
        {"subcmd", {"b", "-h"}},
        {"subcmd", {"-h"}},
        {"subcmd", {}, 80, true},
        {"nosub", {}},
        {"nosub", {"-h"}},
        {"nosub", {"-v"}},
        {"nosub", {"word"}},
        {"nosub", {}, 80, true},
        // help layout
        {"wrap", {}, 80, true},
        {"wrap", {}, 60, true},
        {"wrap", {}, 30, true},
        {"wrap", {}, 8, true},
        {"wrap", {}},
        {"wrap", {"-c", "x", "i"}},
        {"wrap", {"--config", "x", "--level", "trace", "i"}},
        {"shortprog", {}, 40, true},
        {"shortprog", {}, 30, true},
        {"shortprog", {"x"}, 40},
        {"rawdesc", {}, 80, true},
        {"defaults", {}, 80, true},
        {"defaults", {}},
        {"defaults", {"--two", "3", "p"}},
        {"prefix", {"+x", "++lo", "v", "-y", "w"}},
        {"prefix", {"+xy"}},
        {"prefix", {}, 80, true},
        {"negative", {"-1"}},
        {"negative", {"-2"}},
        {"negative", {"x"}},
        {"unicode", {}, 80, true},
        {"unicode", {}, 40, true},
        {"unicode", {}, 25, true},
        {"unicode", {"-ü", "x"}},
        {"unicode", {"-üx", "d"}},
        {"unicode", {"-xü", "d"}},
        {"unicode", {"-üy", "d"}},
        {"unicode", {"--grö", "1", "d"}},
        {"unicode", {"--größe"}},
        {"unicode", {"ä", "ö"}},
        {"greedy", {"1", "2", "3", "4", "5"}},
        {"greedy", {"1", "--", "2", "3"}},
        {"greedy", {"--", "1", "2"}},
        {"greedy", {"1", "2"}},
        {"greedy", {"1"}},
        {"greedy", {"1", "2", "--o", "x", "y", "3"}},
        {"greedy", {"--o", "x", "--", "1", "2"}},
        {"greedy", {"1", "2", "3", "-r", "--o", "x", "--", "y"}},
        {"greedy", {"-r"}},
        {"greedy", {"1", "--o", "2", "3", "4"}},
        // definition errors
        {"conflict", {}},
        {"badnargs", {}},
    };
}

// The files that the "@" arguments of the cases name, keyed by file name. "{dir}/missing" has no
// entry because its case needs a file that does not exist.
const std::map<std::string, std::string>& argument_files() {
    // Each line of such a file is one whole argument, so "with spaces  " keeps its blanks and the
    // empty line in args4 is an empty argument. args2 has CRLF line ends, args3 names another file
    // and has no final newline, and args5 ends in an option without its value.
    static const std::map<std::string, std::string> files{
        {"args1", "upgrade-check\n-repo\nhttp://x\n"},
        {"args2", "uc\r\n-schema\r\n3\r\ndup\r\n-c\r\n/tmp/c\r\n-p\r\n/tmp/p\r\n"},
        {"args3", "@{dir}/args1\n-os_name\ncentos"},
        {"args4", "ic\n\n-c\nx"},
        {"args5", "-s\nwith spaces  \n-b\n"},
    };
    return files;
}

// Searching goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again: "a" to "aa" turns "aba" into "aabaa" and stops. The pattern must not be empty,
// as an empty one is found at every position and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
        s.replace(pos, from.size(), to);
    return s;
}

// Runs the whole list of cases through CPython once, before the test, and keeps the cases and the
// answers side by side. The test then repeats each case on the C++ parser and compares by
// position.
class ArgparseCompat : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = vx::test::make_temp_dir("vx_argparse");
        // Binary mode keeps the CRLF line ends as written. The unnamed stream closes at the end of
        // the statement, so the file is complete before either parser reads it.
        for (const auto& [name, content] : argument_files())
            std::ofstream(dir_ / name, std::ios::binary) << replace_all(content, "{dir}", dir_.string());

        const json parsers = json::parse(kParsers);
        json list = json::array();
        for (const auto& c : cases()) {
            std::vector<std::string> argv;
            for (const auto& a : c.argv)
                argv.push_back(replace_all(a, "{dir}", dir_.string()));
            // A braced list of pairs that start with a string becomes a JSON object. The folder is
            // already filled in, so both sides get exactly the same arguments.
            list.push_back({{"name", c.parser},
                            {"parser", parsers.at(c.parser)},
                            {"argv", argv},
                            {"columns", c.columns},
                            {"help", c.help}});
        }
        // run_cpp later reads these same objects, so the two sides cannot drift apart in how a
        // case is described.
        cases_ = list;
        // The stream must be closed before the script starts, which the temporary sees to at the
        // end of the statement.
        std::ofstream(dir_ / "cases.json") << list.dump();
        // The expected text comes from whichever CPython is installed at this path, so wording
        // that differs between Python releases changes what the C++ parser has to print.
        const std::string command = "/usr/bin/python3 " + std::string(VX_SOURCE_DIR) +
                                    "/tests/command_line/argparse_reference.py " + (dir_ / "cases.json").string() +
                                    " " + (dir_ / "results.json").string();
        // A failure here leaves the function with results_ still null. Its size is then 0, so the
        // size check in the test fails and the comparison is not skipped unnoticed.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(dir_ / "results.json");
        results_ = json::parse(in);
    }

    // The C++ parser reads the argument files during the test, so they can go only after the suite
    // has finished.
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    // Static because SetUpTestSuite runs before any fixture object exists. Being inline, the
    // members need no definition outside the class.
    static inline std::filesystem::path dir_;
    static inline json cases_;
    static inline json results_;
};

TEST_F(ArgparseCompat, SameOutputStatusAndNamespaceAsCPython) {
    // Results are matched by index, so a difference in length would pair cases with the wrong
    // answers.
    ASSERT_EQ(cases_.size(), results_.size());
    for (std::size_t i = 0; i < cases_.size(); ++i) {
        const json& c = cases_[i];
        const json& want = results_[i];
        // Puts the parser name, arguments and width into any failure message of this round, which
        // is the only way to tell the cases apart.
        SCOPED_TRACE(c["name"].get<std::string>() + " " + c["argv"].dump() +
                     " columns=" + std::to_string(c["columns"].get<int>()) + (c["help"].get<bool>() ? " help" : ""));
        const Outcome got = run_cpp(c);
        // Where Python raised an exception, the C++ parser must have refused the description. The
        // wording of the two errors is not compared, and there is no output to look at after that.
        if (!want["exception"].is_null()) {
            EXPECT_TRUE(got.definition_error) << "Python raised " << want["exception"];
            continue;
        }
        // A description that Python accepts but C++ refuses ends the whole test here, while the
        // differences below are only noted and the loop goes on.
        ASSERT_FALSE(got.definition_error);
        EXPECT_EQ(got.out, want["stdout"].get<std::string>());
        EXPECT_EQ(got.err, want["stderr"].get<std::string>());
        // Null means that Python did not exit. In the other branch an empty optional is unequal to
        // any number, so a missing exit shows up as a mismatch.
        if (want["code"].is_null())
            EXPECT_FALSE(got.code.has_value());
        else
            EXPECT_EQ(got.code, want["code"].get<int>());
        // The namespace exists only if parsing finished. Otherwise "<exit>" takes its place in the
        // failure message, so that an empty optional is not read.
        if (want["items"].is_null())
            EXPECT_FALSE(got.items.has_value());
        else
            EXPECT_EQ(got.items.value_or("<exit>"), want["items"].get<std::string>());
    }
}

// --- what only the C++ side has -------------------------------------------------------

TEST(Argparse, HandlersAreStoredAsSubCommandDefaults) {
    ap::ArgumentParser parser({.prog = "p"});
    auto& subs = parser.add_subparsers({.title = "subcommands"});
    std::string called;
    auto& a = subs.add_parser("a");
    // The default differs from the value passed below, so "a:v" proves that the handler saw the
    // command line.
    a.add_argument({"-n"}, {.default_value = "x"});
    // The handler captures called by reference, so it may only be run while that string is in
    // scope.
    a.set_defaults({{"func", [&](const ap::Namespace& ns) { called = "a:" + ns.get_string("n"); }}});
    subs.add_parser("b");

    // The sub-command's entries, n and func, are found in the one namespace that the top-level
    // parser returns.
    const ap::Namespace ns = parser.parse_args({"a", "-n", "v"});
    const ap::Handler* func = ns.get_handler("func");
    ASSERT_NE(func, nullptr);
    (*func)(ns);
    EXPECT_EQ(called, "a:v");

    // A sub-command without a handler, and a command line without a sub-command, both give null
    // and no exception, so callers have to test the pointer. Each temporary namespace lives until
    // the end of its statement, long enough for the comparison.
    EXPECT_EQ(parser.parse_args({"b"}).get_handler("func"), nullptr);
    EXPECT_EQ(parser.parse_args({}).get_handler("func"), nullptr);
}

// The parser does not end the process: it prints, then throws Exit with the status, so the caller
// decides what happens next.
TEST(Argparse, ExitsAreThrownAfterPrinting) {
    ap::ArgumentParser parser({.prog = "p"});
    parser.add_argument({"-x"}, {.required = true});
    std::ostringstream out, err;
    try {
        parser.parse_args({}, {&out, &err});
        // Reached only if parse_args returns normally.
        FAIL() << "no exit";
    } catch (const ap::Exit& e) {
        EXPECT_EQ(e.code, 2);
    }
    EXPECT_EQ(out.str(), "");
    // A required option stands without brackets in the usage line, unlike [-h], and its
    // placeholder X is the upper-case form of the destination x.
    EXPECT_EQ(err.str(), "usage: p [-h] -x X\np: error: the following arguments are required: -x\n");
}

TEST(Argparse, TypedAccessors) {
    ap::ArgumentParser parser({.prog = "p"});
    parser.add_argument({"-i"}, {.default_value = 3});
    parser.add_argument({"-s"}, {.default_value = "t"});
    parser.add_argument({"-l"}, {.action = ap::ActionKind::Append});
    parser.add_argument({"-b"}, {.action = ap::ActionKind::StoreTrue});
    // No default and no value on the command line, so the entry exists but holds None.
    parser.add_argument({"-m"});
    const ap::Namespace ns = parser.parse_args({"-l", "a", "-l", "b"});
    EXPECT_EQ(ns.get_int("i"), 3);
    EXPECT_EQ(ns.get_string("s"), "t");
    EXPECT_EQ(ns.get_strings("l"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(ns.get_bool("b"));
    EXPECT_EQ(ns.get_optional_string("m"), std::nullopt);
    // The accessors do not convert: the integer 3 is not handed out as the text "3". A name that
    // is not in the namespace raises the same kind of error.
    EXPECT_THROW(ns.get_string("i"), ap::NamespaceError);
    EXPECT_THROW(ns.at("nope"), ap::NamespaceError);
    // The entries are printed sorted by name, not in the order i, s, l, b, m in which they were
    // added.
    EXPECT_EQ(ns.repr(), "Namespace(b=False, i=3, l=['a', 'b'], m=None, s='t')");
}

TEST(Argparse, UndecodableArgumentFileIsAUsageError) {
    // The error line carries Python's UnicodeDecodeError text for the file's content.
    const std::vector<std::string> contents = {
        "uc\n\xff\xfe\n",      // invalid start byte
        "uc\n\xe2\x28\xa1\n",  // invalid continuation byte, one byte bad
        "uc\n\xf0\x90\x28\n",  // invalid continuation byte, two bytes bad
        "uc\n\xe2\x82",        // unexpected end of data
        "\xed\xa0\x80",        // a surrogate
        "ok\n\xc0\xaf",        // an overlong form
    };
    // Contents and answers travel as one line of hex each, so the line breaks and invalid bytes
    // inside them cannot upset the line-by-line exchange.
    const char* script = R"(
import sys
for line in sys.stdin:
    try:
        bytes.fromhex(line.strip()).decode()
        r = 'decoded'
    except UnicodeDecodeError as e:
        r = str(e)
    print(r.encode().hex())
)";
    const auto expected = vx::test::python_answers(script, contents);
    // Checked before the loop because expected is indexed in step with contents.
    ASSERT_EQ(expected.size(), contents.size());
    const vx::test::TempDir dir("vx_argparse_bad");
    const auto path = dir / "args";
    for (std::size_t i = 0; i < contents.size(); ++i) {
        // The same file is used in each round: opening it for writing empties it first, and the
        // stream is closed before the parser opens it.
        std::ofstream(path, std::ios::binary) << contents[i];
        ap::ArgumentParser parser({.prog = "p", .fromfile_prefix_chars = "@"});
        std::ostringstream out, err;
        try {
            parser.parse_args({"@" + path.string()}, {&out, &err});
            // Notes the failure without leaving the test, so the remaining contents are still
            // tried.
            ADD_FAILURE() << "no exit for case " << i;
        } catch (const ap::Exit& e) {
            EXPECT_EQ(e.code, 2);
        }
        // The whole error output is compared, so the byte positions and the reason in Python's
        // message have to match as well.
        EXPECT_EQ(err.str(), "usage: p [-h]\np: error: " + expected[i] + "\n") << "case " << i;
    }
}

TEST(Argparse, SelfIncludingArgumentFileStops) {
    const vx::test::TempDir dir("vx_argparse_loop");
    const auto path = dir / "args";
    // The only line of the file names the file itself, so each reading asks for another one.
    std::ofstream(path) << "@" << path.string() << "\n";
    ap::ArgumentParser parser({.prog = "p", .fromfile_prefix_chars = "@"});
    std::ostringstream out, err;
    // The parser has to limit the depth itself. Without a limit, reading would go on until the
    // stack or the open files ran out.
    EXPECT_THROW(parser.parse_args({"@" + path.string()}, {&out, &err}), ap::Exit);
    // Only part of the message is looked for, so text may follow it.
    EXPECT_NE(err.str().find("p: error: argument files nested too deeply"), std::string::npos) << err.str();
}

TEST(Argparse, OneCharacterOptionWithValueIsAnIndexError) {
    // argparse fails with IndexError here; the front-end frame relies on seeing it.
    ap::ArgumentParser parser({.prog = "p"});
    // The destination is given because a name made only of a dash leaves nothing to derive one
    // from.
    parser.add_argument({"-"}, {.action = ap::ActionKind::StoreTrue, .dest = "dash"});
    std::ostringstream out, err;
    // A lone dash is normally a positional, but here it is a registered option name and that match
    // comes first.
    EXPECT_TRUE(parser.parse_args({"-"}, {&out, &err}).get_bool("dash"));
    // "-=x" splits into the option "-" and the value "x". A flag takes no value, so the parser
    // goes on to look at the character after the dash, and the name has none.
    EXPECT_THROW(parser.parse_args({"-=x"}, {&out, &err}), std::out_of_range);
}

// Checks that neither the number of arguments nor the length of a single one breaks the parser.
// Code that recursed once per argument or per character could exhaust the stack at these sizes.
TEST(Argparse, VeryLongCommandLines) {
    ap::ArgumentParser parser({.prog = "p"});
    parser.add_argument({"rest"}, {.nargs = '*'});
    parser.add_argument({"-x"}, {.nargs = '+'});
    std::vector<std::string> args(100000, "a");
    args.push_back("-x");
    args.insert(args.end(), 100000, "b");
    // The words before -x belong to rest and those after it to the option, so the two lists must
    // come out at exactly 100000 each.
    const ap::Namespace ns = parser.parse_args(args);
    EXPECT_EQ(ns.at("rest").as_list().size(), 100000u);
    EXPECT_EQ(ns.at("x").as_list().size(), 100000u);

    // A very long negative number is a positional, a very long option-like word an unknown option.
    const std::string number = "-" + std::string(300000, '7');
    EXPECT_EQ(parser.parse_args({number, "-." + std::string(300000, '1')}).at("rest").as_strings(),
              (std::vector<std::string>{number, "-." + std::string(300000, '1')}));
    std::ostringstream out, err;
    // The final x means the word is no longer a number. It is then read as an option, which no
    // argument defines, and parsing exits.
    EXPECT_THROW(parser.parse_args({"-" + std::string(300000, '7') + "x"}, {&out, &err}), ap::Exit);
}

// Each refused definition throws at the call that makes it, not later when parsing. The same
// parser is used throughout, so a refused call must not spoil it for the next.
TEST(Argparse, DefinitionErrors) {
    ap::ArgumentParser parser({.prog = "p"});
    // -h is taken by the help option that a parser adds by default.
    EXPECT_THROW(parser.add_argument({"-h"}), ap::DefinitionError);
    // required has a meaning only for options, since a positional's nargs already says whether it
    // may be left out.
    EXPECT_THROW(parser.add_argument({"x"}, {.required = true}), ap::DefinitionError);
    // A flag consumes no argument, so it accepts no count.
    EXPECT_THROW(parser.add_argument({"-y"}, {.action = ap::ActionKind::StoreTrue, .nargs = 1}), ap::DefinitionError);
    // The first call is allowed, and only a second set of sub-commands on the same parser is
    // refused.
    parser.add_subparsers();
    EXPECT_THROW(parser.add_subparsers(), ap::DefinitionError);
    try {
        parser.add_argument({"--help"});
    } catch (const ap::DefinitionError& e) {
        // The message lists only the names that clash, so the -h of the existing help option does
        // not appear in it.
        EXPECT_STREQ(e.what(), "argument --help: conflicting option string: --help");
    }
}

}  // namespace
