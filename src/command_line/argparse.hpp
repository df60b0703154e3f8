// A command-line parser that behaves like CPython 3.11's argparse in what the
// front ends rely on: option and sub-command matching, argument files, value
// conversion, help and usage texts, error texts and exit statuses.
//
// Exits (help, version, usage errors) are thrown as `Exit` after the text has
// been written, so the caller decides how the process ends and can clean up.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vx::cli::argparse {

class Namespace;
class ArgumentParser;
class SubParsers;

// The handler of a sub-command, stored as the sub-command's default `func`.
using Handler = std::function<void(const Namespace&)>;

// Thrown after help, version or a usage error has been printed. It does not
// derive from std::exception so that generic error handlers let it through.
struct Exit {
    int code = 0;
};

// An error in how a parser is defined (a programming error of the caller).
class DefinitionError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// A value read with the wrong accessor, or a missing namespace field.
class NamespaceError : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

// A type converter may throw this; its text becomes the error message as is.
class ArgumentTypeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One parsed value: none, bool, int, float, text, list or handler.
class Value {
  public:
    using List = std::vector<Value>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : v_(v) {}
    Value(int v) : v_(static_cast<long long>(v)) {}
    Value(long v) : v_(static_cast<long long>(v)) {}
    Value(long long v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(List v) : v_(std::move(v)) {}
    Value(Handler v) : v_(std::move(v)) {}
    // Any callable taking the parsed record, e.g. a lambda calling a front end's handler.
    template <class F,
              std::enable_if_t<std::is_invocable_r_v<void, F&, const Namespace&> &&
                                   !std::is_same_v<std::decay_t<F>, Handler> && !std::is_same_v<std::decay_t<F>, Value>,
                               int> = 0>
    Value(F f) : v_(Handler(std::move(f))) {}

    static Value strings(const std::vector<std::string>& items);

    bool is_none() const { return v_.index() == 0; }
    bool is_bool() const { return v_.index() == 1; }
    bool is_int() const { return v_.index() == 2; }
    bool is_float() const { return v_.index() == 3; }
    bool is_string() const { return v_.index() == 4; }
    bool is_list() const { return v_.index() == 5; }
    bool is_handler() const { return v_.index() == 6; }

    bool as_bool() const;
    long long as_int() const;
    double as_float() const;
    const std::string& as_string() const;
    const List& as_list() const;
    List& as_list();
    const Handler& as_handler() const;
    // A list of texts (every element must be a text).
    std::vector<std::string> as_strings() const;

    // Python's str() and repr() of the value.
    std::string str() const;
    std::string repr() const;

    // Python's ==: bool, int and float compare by number; handlers never equal.
    friend bool operator==(const Value& a, const Value& b);

  private:
    std::variant<std::monostate, bool, long long, double, std::string, List, Handler> v_;
};

// The parse result: fields in the order argparse puts them in its Namespace.
class Namespace {
  public:
    using Item = std::pair<std::string, Value>;

    bool contains(std::string_view name) const;
    const Value& at(std::string_view name) const;  // NamespaceError when absent
    const Value* find(std::string_view name) const;
    // Sets a field; an existing field keeps its place.
    void set(std::string_view name, Value value);
    void erase(std::string_view name);

    std::string get_string(std::string_view name) const;
    // nullopt when the field holds none.
    std::optional<std::string> get_optional_string(std::string_view name) const;
    bool get_bool(std::string_view name) const;
    long long get_int(std::string_view name) const;
    double get_float(std::string_view name) const;
    std::vector<std::string> get_strings(std::string_view name) const;
    // nullptr when the field is absent or not a handler.
    const Handler* get_handler(std::string_view name) const;

    const std::vector<Item>& items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    // Python's repr: Namespace(a=1, b='x'), fields sorted by name
    std::string repr() const;

  private:
    friend class ArgumentParser;
    friend class SubParsers;
    std::vector<Item> items_;
    std::vector<std::string> unrecognized_;
    bool has_unrecognized_ = false;
};

// How many command-line words an argument takes.
class Nargs {
  public:
    enum class Kind { Single, Exactly, Optional, ZeroOrMore, OneOrMore, Remainder, Parser };

    Nargs() = default;
    Nargs(int n);   // exactly n words, a list
    Nargs(char c);  // '?', '*' or '+'
    static Nargs single() { return {}; }
    static Nargs remainder();
    static Nargs parser();

    Kind kind() const { return kind_; }
    int count() const { return count_; }
    bool operator==(const Nargs&) const = default;

  private:
    Kind kind_ = Kind::Single;
    int count_ = 0;
};

// A converter of a command-line word: a name for messages and a function.
// The function throws ArgumentTypeError (its text is the message) or
// std::invalid_argument ("invalid NAME value: 'word'").
struct Type {
    std::string name;
    std::function<Value(const std::string&)> convert;

    static Type str();
    static Type integer();   // Python int(): "invalid int value: ..."
    static Type floating();  // Python float(): "invalid float value: ..."
};

enum class ActionKind {
    Store,
    StoreConst,
    StoreTrue,
    StoreFalse,
    Append,
    AppendConst,
    Count,
    Help,
    Version,
    Extend,
    Parsers,
};

// The keyword arguments of add_argument, in this order for designated
// initialisers: {.action = ..., .nargs = ..., .default_value = ..., .help = ...}.
struct ArgumentOptions {
    ActionKind action = ActionKind::Store;
    std::optional<Nargs> nargs{};
    std::optional<Value> const_value{};
    std::optional<Value> default_value{};
    std::optional<Type> type{};
    std::optional<std::vector<Value>> choices{};
    std::optional<bool> required{};
    std::optional<std::string> help{};
    std::optional<std::string> metavar{};
    std::optional<std::string> dest{};
    std::optional<std::string> version{};
};

// One defined argument (argparse's Action).
struct Argument {
    ActionKind kind = ActionKind::Store;
    std::vector<std::string> option_strings{};
    std::optional<std::string> dest{};  // nullopt: not stored (SUPPRESS)
    Nargs nargs;
    Value const_value;
    std::optional<Value> default_value{};  // nullopt: not put in the namespace
    std::optional<Type> type{};
    std::optional<std::vector<Value>> choices{};
    bool required = false;
    std::optional<std::string> help{};
    std::optional<std::string> metavar{};
    std::optional<std::string> version{};
    std::shared_ptr<SubParsers> subparsers;  // set for ActionKind::Parsers

    bool is_positional() const { return option_strings.empty(); }
};

enum class HelpFormat { Default, RawDescription, RawText, ArgumentDefaults };

// The keyword arguments of ArgumentParser.
struct ParserOptions {
    std::optional<std::string> prog{};  // default: the program's invocation name
    std::optional<std::string> usage{};
    std::optional<std::string> description{};
    std::optional<std::string> epilog{};
    std::vector<const ArgumentParser*> parents{};
    HelpFormat formatter_class = HelpFormat::Default;
    std::string prefix_chars = "-";
    std::optional<std::string> fromfile_prefix_chars{};
    std::optional<Value> argument_default{};
    bool add_help = true;
    bool allow_abbrev = true;
};

// The keyword arguments of add_subparsers.
struct SubParsersOptions {
    std::optional<std::string> title{};
    std::optional<std::string> description{};
    std::optional<std::string> prog{};
    std::optional<std::string> dest{};
    bool required = false;
    std::optional<std::string> help{};
    std::optional<std::string> metavar{};
};

// The keyword arguments of add_parser.
struct SubParserOptions {
    std::vector<std::string> aliases{};
    std::optional<std::string> help{};  // given: the sub-command is listed in the help
    std::optional<std::string> prog{};
    std::optional<std::string> usage{};
    std::optional<std::string> description{};
    std::optional<std::string> epilog{};
    std::vector<const ArgumentParser*> parents{};
    HelpFormat formatter_class = HelpFormat::Default;
    std::string prefix_chars = "-";
    std::optional<std::string> fromfile_prefix_chars{};
    std::optional<Value> argument_default{};
    bool add_help = true;
    bool allow_abbrev = true;
};

// Where the parser writes: help and version to `out`, usage errors to `err`.
struct Console {
    std::ostream* out;
    std::ostream* err;
    static Console standard();
};

class ArgumentGroup {
  public:
    Argument& add_argument(const std::vector<std::string>& names, ArgumentOptions options = {});
    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& description() const { return description_; }
    const std::vector<std::shared_ptr<Argument>>& arguments() const { return actions_; }

  private:
    friend class ArgumentParser;
    ArgumentGroup(ArgumentParser& parser, std::optional<std::string> title, std::optional<std::string> description)
        : parser_(&parser), title_(std::move(title)), description_(std::move(description)) {}
    ArgumentParser* parser_;
    std::optional<std::string> title_;
    std::optional<std::string> description_;
    std::vector<std::shared_ptr<Argument>> actions_;
};

class ArgumentParser {
  public:
    explicit ArgumentParser(ParserOptions options = {});
    ArgumentParser(const ArgumentParser&) = delete;
    ArgumentParser& operator=(const ArgumentParser&) = delete;

    // A positional when `names` is one word without a prefix character (or
    // empty, with .dest), otherwise an option.
    Argument& add_argument(const std::vector<std::string>& names, ArgumentOptions options = {});
    ArgumentGroup& add_argument_group(std::optional<std::string> title = std::nullopt,
                                      std::optional<std::string> description = std::nullopt);
    SubParsers& add_subparsers(SubParsersOptions options = {});

    void set_defaults(const std::vector<std::pair<std::string, Value>>& values);
    std::optional<Value> get_default(std::string_view dest) const;

    // Parses `args` (the words after the program name). Throws Exit after
    // printing help, version or a usage error.
    Namespace parse_args(const std::vector<std::string>& args, const Console& console = Console::standard()) const;
    std::pair<Namespace, std::vector<std::string>> parse_known_args(const std::vector<std::string>& args,
                                                                    const Console& console = Console::standard()) const;

    std::string format_usage() const;
    std::string format_help() const;
    void print_usage(std::ostream& os) const;
    void print_help(std::ostream& os) const;
    // Prints the usage and "PROG: error: MESSAGE" on console.err, throws Exit{2}.
    [[noreturn]] void error(const std::string& message, const Console& console = Console::standard()) const;
    [[noreturn]] void exit(int status = 0, const std::string& message = {},
                           const Console& console = Console::standard()) const;

    const std::string& prog() const { return prog_; }
    const std::optional<std::string>& description() const { return description_; }
    const std::vector<std::shared_ptr<Argument>>& arguments() const { return actions_; }

  private:
    friend class ArgumentGroup;
    friend class SubParsers;
    struct ParseState;

    Argument& add_argument_to(ArgumentGroup* group, const std::vector<std::string>& names, ArgumentOptions options);
    void add_action(ArgumentGroup* group, std::shared_ptr<Argument> action);
    void add_container_actions(const ArgumentParser& parent);
    const Argument* find_option(std::string_view option_string) const;

    std::pair<Namespace, std::vector<std::string>> parse_known_args_into(const std::vector<std::string>& args,
                                                                         Namespace ns, const Console& console) const;
    std::vector<std::string> parse_known_args_impl(std::vector<std::string> arg_strings, Namespace& ns,
                                                   const Console& console) const;
    std::vector<std::string> read_args_from_files(const std::vector<std::string>& arg_strings, const Console& console,
                                                  int depth) const;
    struct OptionTuple {
        const Argument* action;
        std::string option_string;
        std::optional<std::string> explicit_arg;
    };
    std::optional<OptionTuple> parse_optional(const std::string& arg_string, const Console& console) const;
    std::vector<OptionTuple> get_option_tuples(const std::string& option_string, const Console& console) const;
    Value get_values(const Argument& action, std::vector<std::string> arg_strings) const;
    Value get_value(const Argument& action, const std::string& arg_string) const;
    void check_value(const Argument& action, const Value& value) const;
    void take_action(const Argument& action, Value values, Namespace& ns,
                     const std::optional<std::string>& option_string, const Console& console) const;

    std::string prog_;
    std::optional<std::string> usage_;
    std::optional<std::string> description_;
    std::optional<std::string> epilog_;
    HelpFormat formatter_class_;
    std::string prefix_chars_;
    std::optional<std::string> fromfile_prefix_chars_;
    std::optional<Value> argument_default_;
    bool add_help_;
    bool allow_abbrev_;

    std::vector<std::shared_ptr<Argument>> actions_;
    std::vector<std::pair<std::string, const Argument*>> option_string_actions_;
    std::vector<std::unique_ptr<ArgumentGroup>> action_groups_;
    ArgumentGroup* positionals_ = nullptr;
    ArgumentGroup* optionals_ = nullptr;
    bool has_subparsers_ = false;
    std::vector<std::pair<std::string, Value>> defaults_;
    bool has_negative_number_optionals_ = false;
};

// The sub-command group made by add_subparsers.
class SubParsers {
  public:
    ArgumentParser& add_parser(const std::string& name, SubParserOptions options = {});

    // Sub-command names and aliases in the order they were added.
    std::vector<std::string> choices() const;
    ArgumentParser* find(std::string_view name) const;
    // The help lines of the sub-commands ("name (alias)"), one per add_parser with help.
    const std::vector<Argument>& choice_actions() const { return choices_actions_; }

  private:
    friend class ArgumentParser;
    explicit SubParsers(std::string prog_prefix) : prog_prefix_(std::move(prog_prefix)) {}
    void call(const ArgumentParser& parser, Namespace& ns, const Value& values, const Console& console) const;

    std::string prog_prefix_;
    const Argument* action_ = nullptr;
    std::vector<std::pair<std::string, ArgumentParser*>> name_parser_map_;
    std::vector<std::unique_ptr<ArgumentParser>> parsers_;
    std::vector<Argument> choices_actions_;
};

}  // namespace vx::cli::argparse
