/*
 * Cuts a supplements name into blank-separated words, turns each word into bracket, operator or
 * package tokens, and then joins neighbouring package tokens. For example, "(pkgA >= 1.0 and
 * pkgB)" ends as five tokens: "(", "pkgA >= 1.0", "and", "pkgB", ")".
 */
#include "uplift_probe/datastruct/supplements_name_parser.hpp"

#include "base/text.hpp"

namespace vx::probe {

namespace {

Symbol package(std::string text) {
    return Symbol(std::string(SupplementsNameParser::PKG_NAME), std::move(text));
}

Symbol kind_token(std::string_view kind) {
    return Symbol(std::string(kind), std::string(kind));
}

bool is_package(const Symbol& symbol) {
    return symbol.name == SupplementsNameParser::PKG_NAME;
}

}  // namespace

std::vector<Symbol> SupplementsNameParser::parser_supplements_name(std::string_view supplements_name) {
    const std::vector<std::string> words = base::text::split(supplements_name);
    // A single word always becomes one package token: "(pkgA)" loses its brackets and gives no
    // bracket tokens, and even "and" is taken as a package here.
    if (words.size() == 1) {
        const std::string& word = words.front();
        if (word.size() >= 2 && word.front() == '(' && word.back() == ')') {
            return {package(word.substr(1, word.size() - 2))};
        }
        return {package(word)};
    }

    std::vector<Symbol> symbols;
    for (const std::string& word : words) {
        if (word.front() == '(') {
            symbols.push_back(kind_token(LEFT_BRACKET));
            symbols.push_back(package(word.substr(1)));
        } else if (word.back() == ')' && word.find('(') == std::string::npos) {
            // For "1.0))" kept is 3, which gives the package "1.0" and two right brackets. A word
            // such as "libfoo(x86-64)" does not get here, because its bracket belongs to the name.
            const std::size_t kept = word.find_last_not_of(')') + 1;  // npos + 1 == 0 for ")))"
            symbols.push_back(package(word.substr(0, kept)));
            for (std::size_t i = kept; i < word.size(); ++i)
                symbols.push_back(kind_token(RIGHT_BRACKET));
        } else if (word == AND) {
            symbols.push_back(kind_token(AND));
        } else if (word == OR) {
            symbols.push_back(kind_token(OR));
        } else {
            symbols.push_back(package(word));
        }
    }
    // Up to here "pkgA", ">=" and "1.0" are three package tokens; joining restores the condition
    // as one.
    return _merge_symbol_name(symbols);
}

std::vector<Symbol> SupplementsNameParser::_merge_symbol_name(const std::vector<Symbol>& symbols) {
    std::vector<Symbol> merged;
    std::size_t index = 0;
    while (index < symbols.size()) {
        if (is_package(symbols[index])) {
            auto [symbol, last] = _merge_pkg_names(symbols, index);
            merged.push_back(std::move(symbol));
            // Continue after the last token taken, or the joined words would appear again.
            index = last + 1;
        } else {
            merged.push_back(symbols[index]);
            ++index;
        }
    }
    return merged;
}

std::pair<Symbol, std::size_t> SupplementsNameParser::_merge_pkg_names(const std::vector<Symbol>& symbols,
                                                                       std::size_t index) {
    // A copy, so the input list stays unchanged while text is appended.
    Symbol symbol = symbols.at(index);
    while (index + 1 < symbols.size() && is_package(symbols[index + 1])) {
        symbol.value += ' ';
        symbol.value += symbols[index + 1].value;
        ++index;
    }
    return {std::move(symbol), index};
}

}  // namespace vx::probe
