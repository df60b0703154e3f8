#include "base/shell_words.hpp"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/text.hpp"

namespace vx::base::shell_words {

namespace {

// One word of a command line: its text after quote removal, and the same text as an fnmatch
// pattern (quoted pattern characters escaped); `glob` when an unquoted *, ? or [ occurs.
struct Word {
    std::string text;
    std::string pattern;
    bool glob = false;
};

bool is_pattern_char(char c) {
    return c == '*' || c == '?' || c == '[' || c == '\\' || c == ']';
}

// The words of a simple command, as sh splits them.
std::vector<Word> split_words(std::string_view line) {
    std::vector<Word> words;
    Word word;
    bool in_word = false;
    auto quoted = [&](char c) {
        word.text += c;
        if (is_pattern_char(c))
            word.pattern += '\\';
        word.pattern += c;
        in_word = true;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (in_word) {
                words.push_back(std::move(word));
                word = Word();
                in_word = false;
            }
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos)
                throw NeedsShell("unbalanced quote");
            for (std::size_t j = i + 1; j < end; ++j)
                quoted(line[j]);
            in_word = true;
            i = end;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                if (line[j] == '$' || line[j] == '`')
                    throw NeedsShell("expansion in double quotes");
                if (line[j] == '\\' && j + 1 < line.size() &&
                    std::string_view("\"\\$`").find(line[j + 1]) != std::string_view::npos)
                    ++j;
                quoted(line[j]);
            }
            if (j >= line.size())
                throw NeedsShell("unbalanced quote");
            in_word = true;
            i = j;
        } else if (c == '\\') {
            if (i + 1 >= line.size() || line[i + 1] == '\n')
                throw NeedsShell("line continuation");
            quoted(line[++i]);
        } else if (std::string_view("|&;<>()$`\n\r").find(c) != std::string_view::npos || (c == '#' && !in_word)) {
            throw NeedsShell(std::string("shell character ") + text::repr(std::string(1, c)));
        } else {
            word.text += c;
            word.pattern += c;
            word.glob = word.glob || c == '*' || c == '?' || c == '[';
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(std::move(word));
    if (words.empty())
        throw NeedsShell("no command");
    return words;
}

bool lexists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> sorted_entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr)
        return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Removes the escapes of a pattern component.
std::string unescape(std::string_view pattern) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size())
            ++i;
        out += pattern[i];
    }
    return out;
}

bool has_magic(std::string_view component) {
    for (std::size_t i = 0; i < component.size(); ++i) {
        if (component[i] == '\\')
            ++i;
        else if (component[i] == '*' || component[i] == '?' || component[i] == '[')
            return true;
    }
    return false;
}

// The paths the pattern names, in byte order; readdir and fnmatch, as sh's pathname expansion.
std::vector<std::string> expand(const Word& word) {
    const bool absolute = !word.pattern.empty() && word.pattern[0] == '/';
    std::vector<std::string> components;
    for (const std::string& part : text::split(word.pattern, "/"))
        components.push_back(part);
    std::vector<std::string> current{absolute ? "/" : ""};
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::string& comp = components[i];
        if (comp.empty())
            continue;
        std::vector<std::string> next;
        for (const std::string& base_path : current) {
            auto joined = [&](const std::string& name) {
                if (base_path.empty())
                    return name;
                return base_path.back() == '/' ? base_path + name : base_path + "/" + name;
            };
            if (!has_magic(comp)) {
                next.push_back(joined(unescape(comp)));
                continue;
            }
            for (const std::string& name : sorted_entries(base_path))
                if (::fnmatch(comp.c_str(), name.c_str(), FNM_PERIOD) == 0)
                    next.push_back(joined(name));
        }
        current = std::move(next);
    }
    if (!word.pattern.empty() && word.pattern.back() == '/')
        for (std::string& p : current)
            if (p.empty() || p.back() != '/')
                p += '/';
    std::vector<std::string> found;
    for (const std::string& p : current)
        if (lexists(p))
            found.push_back(p);
    if (found.empty())
        return {word.text};
    return found;
}

std::vector<std::string> expand_words(const std::vector<Word>& words) {
    std::vector<std::string> argv;
    for (const Word& w : words) {
        if (!w.glob) {
            argv.push_back(w.text);
            continue;
        }
        for (std::string& p : expand(w))
            argv.push_back(std::move(p));
    }
    return argv;
}

}  // namespace

std::vector<std::string> to_argv(std::string_view line) {
    return expand_words(split_words(line));
}

}  // namespace vx::base::shell_words
