/*
 * Formats, writes, removes and checks a tree's completion record, leaving the file work to
 * completion_file and adding the test of the tree= line. Both write overloads end in the one that
 * takes a descriptor, which stamps the current UTC time. Queries go by path and keep nothing
 * between calls; state() words what present() and other_tree() find.
 */
#include "base/tree_record.hpp"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/completion_file.hpp"
#include "base/fd.hpp"
#include "base/fs.hpp"

namespace vx::base::tree_record {

namespace {

std::string path_in(std::string_view tree) {
    return fs::join(tree, std::string(kName));
}

// What the record of `tree` names as its tree (its tree= line) when that is another folder than
// `tree`: both compared as normalised paths. A record that names no tree names no other.
std::optional<std::string> other_tree(const std::string& tree) {
    const std::optional<std::string> named = completion_file::field(path_in(tree), kHeader, "tree");
    // A record with tree=/a that lies in /b yields "/a" when asked about /b.
    if (named && fs::normpath(*named) != fs::normpath(tree))
        return named;
    return std::nullopt;
}

}  // namespace

std::string text(std::string_view tool, std::string_view source, std::string_view tree, std::string_view finished) {
    // Values go in unescaped, so a line break inside one would start a new line of the record.
    return fmt::format("{}\nfinished={}\ntool={}\nsource={}\ntree={}\n", kHeader, finished, tool, source, tree);
}

void write(int tree_fd, std::string_view tree, std::string_view tool, std::string_view source) {
    completion_file::write(tree_fd, tree, kName,
                           text(tool, source, tree, clock::utc_now(completion_file::kTimeFormat)));
}

void write(const std::string& tree, std::string_view tool, std::string_view source) {
    // O_NOFOLLOW guards the last path component only; links earlier in the path are still
    // followed.
    const Fd folder(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid())
        throw fs::OsError(errno, tree);
    write(folder.get(), tree, tool, source);
}

void remove(int tree_fd, std::string_view tree) {
    completion_file::remove_at(tree_fd, tree, kName);
}

bool present(const std::string& tree) {
    return completion_file::has_header(path_in(tree), kHeader) && !other_tree(tree);
}

std::optional<std::string> finished(const std::string& tree) {
    return completion_file::field(path_in(tree), kHeader, "finished");
}

std::string state(std::string_view what, const std::string& tree) {
    if (present(tree)) {
        // A record without finished= still counts as whole; the sentence then just ends without "
        // of TIME".
        const std::optional<std::string> time = finished(tree);
        return fmt::format("{} {} holds the whole new system{}", what, tree, time ? " of " + *time : std::string());
    }
    // Tells a record that names another tree apart from the other reasons present() failed.
    if (const std::optional<std::string> other = other_tree(tree))
        return fmt::format("{} {} holds no whole new system: its completion record {} is that of another tree ({})",
                           what, tree, path_in(tree), *other);
    return fmt::format(
        "{} {} holds no whole new system: pre-upgrade did not finish there (its completion record {} is missing)", what,
        tree, path_in(tree));
}

}  // namespace vx::base::tree_record
