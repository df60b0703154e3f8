#pragma once

// Splits the name of a supplements entry ("pkgA", "(pkgA >= 1.0 and pkgB)")
// into an ordered list of tokens: brackets, "and", "or", and package texts with
// their version conditions. The structure is not checked; the caller evaluates
// the tokens as a boolean expression and rejects a malformed one then.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::probe {

// One token: its kind (one of the kind constants of SupplementsNameParser) and
// its text. Brackets and operators carry their kind text as their text.
struct Symbol {
    Symbol(std::string name, std::string value) : name(std::move(name)), value(std::move(value)) {}

    std::string name;
    std::string value;

    friend bool operator==(const Symbol&, const Symbol&) = default;
    // The text form of a token is its value alone.
    friend std::ostream& operator<<(std::ostream& out, const Symbol& symbol) { return out << symbol.value; }
};

class SupplementsNameParser {
  public:
    SupplementsNameParser() = delete;

    static constexpr std::string_view LEFT_BRACKET = "(";
    static constexpr std::string_view RIGHT_BRACKET = ")";
    static constexpr std::string_view PKG_NAME = "pkg";
    static constexpr std::string_view AND = "and";
    static constexpr std::string_view OR = "or";

    // The tokens of `supplements_name` in input order; adjacent package words are
    // joined into one package token ("pkgA >= 1.0"). Accepts every text.
    static std::vector<Symbol> parser_supplements_name(std::string_view supplements_name);

    // `symbols` with every run of adjacent package tokens joined by blanks.
    static std::vector<Symbol> _merge_symbol_name(const std::vector<Symbol>& symbols);
    // The package token at `index` joined with the package tokens right after it,
    // and the position of the last token it took.
    static std::pair<Symbol, std::size_t> _merge_pkg_names(const std::vector<Symbol>& symbols, std::size_t index);
};

}  // namespace vx::probe
