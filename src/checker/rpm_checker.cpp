/*
 * Stores the installed packages' full names as one array and compares two such arrays in two
 * steps. The full names are first compared as they are, which drops unchanged packages; what
 * remains on each side is then paired by package name, so that an upgrade gives one entry instead
 * of a removal and an addition.
 */
#include "checker/rpm_checker.hpp"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace vx::checker {

namespace text = base::text;

namespace {

std::vector<std::string> names_of(const Value& snapshot, const std::string& key) {
    std::vector<std::string> names;
    const auto it = snapshot.find(key);
    // A snapshot without the key, or with something else than an array under it, counts as having
    // no packages.
    if (it == snapshot.end() || !it->is_array())
        return names;
    for (const Value& name : *it)
        names.push_back(name.is_string() ? name.get<std::string>() : name.dump());
    return names;
}

// Package name to full name, in the order first entered; a later full name of the same package
// replaces the earlier one.
class ByPackage {
  public:
    void put(const std::string& full_name) {
        const std::string name = RpmChecker::package_name(full_name);
        if (const auto it = index_.find(name); it != index_.end()) {
            // Two versions of one package share a name: after "kernel-5.10-1.x86_64",
            // "kernel-5.10-2.x86_64" takes over its position, and only the later one is reported.
            entries_[it->second].second = full_name;
            return;
        }
        index_.emplace(name, entries_.size());
        entries_.emplace_back(name, full_name);
    }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    // The full name of `name`, taken out (a hole stays behind, skipped by remaining()).
    std::optional<std::string> take(const std::string& name) {
        const auto it = index_.find(name);
        if (it == index_.end())
            return std::nullopt;
        std::string full = std::move(entries_[it->second].second);
        // The entry is marked, not erased, because index_ holds positions that erasing would
        // shift.
        taken_.insert(it->second);
        index_.erase(it);
        return full;
    }
    std::vector<std::string> remaining() const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (taken_.count(i) == 0)
                out.push_back(entries_[i].second);
        return out;
    }

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    std::unordered_set<std::size_t> taken_;
};

}  // namespace

std::string RpmChecker::package_name(const std::string& full_name) {
    // At most two cuts from the right, so dashes within the name survive; with a single dash,
    // "a-b" gives "a".
    return text::rsplit(full_name, "-", 2).front();
}

void RpmChecker::collect(const std::string& save_dir) {
    const std::string out = listing({"rpm", "-qa"});
    Value names = Value::array();
    for (std::string& name : text::split(text::strip(out)))
        names.push_back(std::move(name));
    buff[key_name] = std::move(names);
    save(save_dir, file_name);
}

Value RpmChecker::check(const std::string& src_dir, const std::string& target_dir) {
    const auto [src, target] = load_data(src_dir, target_dir, file_name);
    const KeySplit split = parse_list(names_of(src, key_name), names_of(target, key_name));
    ByPackage missing, added;
    // Patterns are applied before the pairing. If one matches only the new full name of an
    // upgraded package, the old one finds no partner and is reported with an empty "post_name".
    for (const std::string& full_name : split.missing_key)
        if (!is_ignore(full_name))
            missing.put(full_name);
    for (const std::string& full_name : split.add_key)
        if (!is_ignore(full_name))
            added.put(full_name);
    Value result = Value::array();
    for (const auto& [name, full_name] : missing.entries()) {
        // take() removes the partner from `added`, so remaining() holds only packages without a
        // counterpart in `missing`.
        const std::optional<std::string> post = added.take(name);
        result.push_back(name_difference(full_name, post.value_or("")));
    }
    for (const std::string& full_name : added.remaining())
        result.push_back(name_difference("", full_name));
    return result;
}

}  // namespace vx::checker
