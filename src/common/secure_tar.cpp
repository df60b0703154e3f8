#include "common/secure_tar.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/side_by_side.hpp"
#include "base/text.hpp"
#include "common/exception.hpp"

namespace vx::common::secure_tar {

namespace bfs = base::fs;
namespace text = base::text;
using common::BaseCustomException;

namespace {

constexpr const char* kCountMessage = "decompress files count exceeds the maximum";
constexpr const char* kPathMessage = "decompress files path is illegal.";
constexpr const char* kTypeMessage = "decompress files type is illegal.";
constexpr const char* kSizeMessage = "decompress files size exceeds the maximum.";
constexpr const char* kSpaceMessage = "decompress files size exceeds remain target disk space.";
constexpr int kMaxLinkHops = 40;

using Archive = std::unique_ptr<archive, int (*)(archive*)>;

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    for (std::string& part : text::split(path, "/")) {
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
    }
    return parts;
}

// A member name as a path relative to the destination ("" for the destination
// itself); nothing for an absolute name or one that holds "..".
std::optional<std::string> relative_member_path(const char* name) {
    if (name == nullptr)
        return std::nullopt;
    const std::string_view view(name);
    if (view.empty() || view.front() == '/')
        return view.empty() ? std::optional<std::string>("") : std::nullopt;
    const std::vector<std::string> parts = components(view);
    for (const std::string& part : parts) {
        if (part == "..")
            return std::nullopt;
    }
    return text::join("/", parts);
}

std::string parent_of(const std::string& rel) {
    const std::size_t slash = rel.rfind('/');
    return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

Archive open_archive(const std::string& src, Format format) {
    Archive reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_all(reader.get());  // the rpm lead and header among them
    if (format == Format::rpm)
        archive_read_support_format_cpio(reader.get());
    else
        archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), src.c_str(), 64 * 1024) != ARCHIVE_OK) {
        const char* message = archive_error_string(reader.get());
        throw ArchiveError(fmt::format("{}: {}", message != nullptr ? message : "cannot open archive", src));
    }
    return reader;
}

[[noreturn]] void throw_read_error(archive* reader, const std::string& src) {
    const char* message = archive_error_string(reader);
    throw ArchiveError(fmt::format("{}: {}", message != nullptr ? message : "cannot read archive", src));
}

// Walks the members of an archive in order and refuses those that must not
// be unpacked. It models the links the archive itself makes, together with
// the links already present in the destination.
class MemberChecker {
  public:
    struct Member {
        std::string rel;       // path below the destination; "" is the destination itself
        std::string hardlink;  // target of a hard link, below the destination
    };

    MemberChecker(std::string real_dest, std::int64_t max_count, std::int64_t max_size,
                  std::optional<std::uint64_t> free_size)
        : real_dest_(std::move(real_dest)), max_count_(max_count), max_size_(max_size), free_size_(free_size) {}

    Member check(archive_entry* entry) {
        if (++count_ > max_count_)
            throw BaseCustomException(kCountMessage);

        const std::optional<std::string> rel = relative_member_path(archive_entry_pathname(entry));
        if (!rel || passes_through_link(*rel))
            throw BaseCustomException(kPathMessage);

        Member member{*rel, {}};
        const mode_t type = archive_entry_filetype(entry);
        const char* hardlink = archive_entry_hardlink(entry);
        if (member.rel.empty() && (type != AE_IFDIR || hardlink != nullptr))
            throw BaseCustomException(kPathMessage);
        // Nothing goes below a member or an existing entry that is not a folder.
        if (below_non_folder(member.rel))
            throw BaseCustomException(kPathMessage);

        std::optional<std::string> link_target;
        if (hardlink != nullptr) {
            const std::optional<std::string> target = relative_member_path(hardlink);
            if (!target || target->empty() || members_.count(*target) == 0 || passes_through_link(*target) ||
                folders_.count(*target) != 0) {
                throw BaseCustomException(kPathMessage);
            }
            member.hardlink = *target;
            // A hard link to a symbolic link is one more symbolic link.
            if (const auto it = symlinks_.find(*target); it != symlinks_.end())
                link_target = it->second;
        } else if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || *target == '\0')
                throw BaseCustomException(kPathMessage);
            link_target = target;
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            throw BaseCustomException(kTypeMessage);
        }

        if (link_target) {
            symlinks_[member.rel] = *link_target;
            if (!link_stays_inside(member.rel, *link_target))
                throw BaseCustomException(kPathMessage);
        } else {
            symlinks_.erase(member.rel);
        }
        members_.insert(member.rel);
        if (type == AE_IFDIR && hardlink == nullptr && !link_target)
            folders_.insert(member.rel);
        else
            folders_.erase(member.rel);

        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            total_size_ += static_cast<std::uint64_t>(archive_entry_size(entry));
        }
        if (type != AE_IFDIR) {
            if (total_size_ > static_cast<std::uint64_t>(max_size_))
                throw BaseCustomException(kSizeMessage);
            if (free_size_ && total_size_ > *free_size_)
                throw BaseCustomException(kSpaceMessage);
        }
        return member;
    }

    // Links made by later members can redirect earlier ones: check every link
    // against the final set.
    void finish() const {
        for (const auto& [rel, target] : symlinks_) {
            if (!link_stays_inside(rel, target))
                throw BaseCustomException(kPathMessage);
        }
    }

  private:
    std::optional<std::string> link_at(const std::string& rel) const {
        if (const auto it = symlinks_.find(rel); it != symlinks_.end())
            return it->second;
        if (members_.count(rel) != 0)
            return std::nullopt;
        const std::string on_disk = real_dest_ + "/" + rel;
        struct stat st {};
        if (::lstat(on_disk.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return std::nullopt;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(on_disk.c_str(), buffer, sizeof buffer);
        if (length < 0)
            return std::string("/");  // unreadable: treat as leading outside
        return std::string(buffer, static_cast<std::size_t>(length));
    }

    bool below_non_folder(const std::string& rel) const {
        std::string prefix;
        const std::vector<std::string> parts = components(rel);
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            prefix += (i == 0 ? "" : "/") + parts[i];
            if (members_.count(prefix) != 0) {
                if (folders_.count(prefix) == 0)
                    return true;
                continue;
            }
            struct stat st {};
            if (::lstat((real_dest_ + "/" + prefix).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                return true;
        }
        return false;
    }

    bool passes_through_link(const std::string& rel) const {
        std::string prefix;
        const std::vector<std::string> parts = components(rel);
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            prefix += (i == 0 ? "" : "/") + parts[i];
            if (link_at(prefix))
                return true;
        }
        return false;
    }

    // Resolves target from the folder of the link at `rel`, following the
    // links of the archive and of the destination, without leaving it.
    bool link_stays_inside(const std::string& rel, const std::string& target) const {
        std::vector<std::string> resolved = components(parent_of(rel));
        std::deque<std::string> pending;
        if (!queue_target(target, pending, resolved))
            return false;
        int hops = 0;
        while (!pending.empty()) {
            std::string part = std::move(pending.front());
            pending.pop_front();
            if (part == "..") {
                if (resolved.empty())
                    return false;
                resolved.pop_back();
                continue;
            }
            resolved.push_back(std::move(part));
            const std::optional<std::string> next = link_at(text::join("/", resolved));
            if (!next)
                continue;
            if (++hops > kMaxLinkHops)
                return false;
            resolved.pop_back();  // the link's own folder is where its target starts
            std::deque<std::string> front;
            if (!queue_target(*next, front, resolved))
                return false;
            pending.insert(pending.begin(), front.begin(), front.end());
        }
        return true;
    }

    // Queues the parts of a link target; an absolute target restarts from the
    // destination when it lies inside it, and is refused otherwise.
    bool queue_target(const std::string& target, std::deque<std::string>& pending,
                      std::vector<std::string>& resolved) const {
        if (!target.empty() && target.front() == '/') {
            // The rest is resolved part by part, so ".." and links in it are followed.
            if (target != real_dest_ && !text::startswith(target, real_dest_ + "/"))
                return false;
            resolved.clear();
            for (std::string& part : components(target.substr(real_dest_.size())))
                pending.push_back(std::move(part));
            return true;
        }
        for (std::string& part : components(target))
            pending.push_back(std::move(part));
        return true;
    }

    std::string real_dest_;
    std::int64_t max_count_;
    std::int64_t max_size_;
    std::optional<std::uint64_t> free_size_;
    std::int64_t count_ = 0;
    std::uint64_t total_size_ = 0;
    std::map<std::string, std::string> symlinks_;
    std::set<std::string> members_;
    std::set<std::string> folders_;  // members that are real folders
};

// Moves every entry of `from` into `to`: a name that `to` lacks is renamed into place (and
// noted in `created`), a folder into an existing folder is merged, anything else replaces
// what `to` has.
void move_into(const std::string& from, const std::string& to, std::vector<std::string>& created) {
    for (const std::string& name : bfs::listdir(from)) {
        const std::string source = from + "/" + name;
        const std::string target = to + "/" + name;
        struct stat in {};
        struct stat out {};
        if (::lstat(target.c_str(), &out) != 0) {
            if (::rename(source.c_str(), target.c_str()) != 0)
                throw bfs::OsError(errno, target);
            created.push_back(target);
            continue;
        }
        if (::lstat(source.c_str(), &in) == 0 && S_ISDIR(in.st_mode) && S_ISDIR(out.st_mode)) {
            move_into(source, target, created);
            continue;
        }
        if (::rename(source.c_str(), target.c_str()) != 0)
            throw bfs::OsError(errno, target);
    }
}

void remove_tree(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

// A new private folder for the extraction: beside the destination when that is on the same
// file system and writable, else a hidden one inside it.
std::string staging_folder(const std::string& real_dest) {
    struct stat dest {};
    struct stat parent {};
    const std::string up = bfs::dirname(real_dest);
    if (real_dest != "/" && ::stat(real_dest.c_str(), &dest) == 0 && ::stat(up.c_str(), &parent) == 0 &&
        dest.st_dev == parent.st_dev) {
        std::string pattern = bfs::join(up, "." + bfs::basename(real_dest) + ".extract-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr)
            return pattern;
    }
    std::string pattern = real_dest + "/.extract-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw bfs::OsError(errno, real_dest);
    return pattern;
}

}  // namespace

void verify(const std::string& src, const std::string& dest_folder, const Limits& limits, Format format) {
    MemberChecker checker(bfs::realpath(dest_folder), limits.max_count, limits.max_size, limits.free_size);
    Archive reader = open_archive(src, format);
    archive_entry* entry = nullptr;
    while (true) {
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            throw_read_error(reader.get(), src);
        checker.check(entry);
    }
    checker.finish();
}

namespace {

void extract_to(const std::string& src, const std::string& real_dest, const std::string& staging, const Limits& limits,
                Format format, const MemberWritten& on_written = {}) {
    // The same checks again while writing, in case the archive changed since; links are judged
    // against the destination, the files written into the staging folder.
    MemberChecker checker(real_dest, limits.max_count, limits.max_size, std::nullopt);
    Archive reader = open_archive(src, format);
    Archive writer(archive_write_disk_new(), archive_write_free);
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    auto write_failed = [&]() {
        const char* message = archive_error_string(writer.get());
        return BaseCustomException(
            fmt::format("Decompress {} failed: {}", src, message != nullptr ? message : "write error"));
    };

    archive_entry* entry = nullptr;
    while (true) {
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN)
            throw_read_error(reader.get(), src);
        const MemberChecker::Member member = checker.check(entry);
        if (member.rel.empty())
            continue;  // the destination itself keeps its own mode and times

        archive_entry_set_pathname(entry, (staging + "/" + member.rel).c_str());
        if (!member.hardlink.empty())
            archive_entry_set_hardlink(entry, (staging + "/" + member.hardlink).c_str());
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);  // no set-id or sticky bits
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            throw write_failed();
        if (archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (true) {
                const int d = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (d == ARCHIVE_EOF)
                    break;
                if (d < ARCHIVE_WARN)
                    throw_read_error(reader.get(), src);
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                    throw write_failed();
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            throw write_failed();
        if (on_written) {
            on_written(member.rel, staging + "/" + member.rel,
                       member.hardlink.empty() && archive_entry_filetype(entry) == AE_IFREG);
        }
    }
    checker.finish();
    if (archive_write_close(writer.get()) < ARCHIVE_WARN)
        throw write_failed();
}

}  // namespace

namespace {

// Unpacks by `unpack` (real destination, staging folder) into a private folder, then moves what
// it wrote into the destination.
void staged(const std::string& dest_folder,
            const std::function<void(const std::string& real_dest, const std::string& staging)>& unpack) {
    const std::string real_dest = bfs::realpath(dest_folder);
    const std::string staging = staging_folder(real_dest);
    // An interrupt takes away what this extraction made, as a failure does.
    std::vector<std::string> created;
    auto undo = [&staging, &created] {
        for (auto it = created.rbegin(); it != created.rend(); ++it)
            remove_tree(*it);
        remove_tree(staging);
    };
    base::interrupt::Cleanup on_interrupt(undo);
    try {
        unpack(real_dest, staging);
        move_into(staging, real_dest, created);
        remove_tree(staging);
    } catch (...) {
        on_interrupt.release();
        undo();
        throw;
    }
}

}  // namespace

void extract(const std::string& src, const std::string& dest_folder, const Limits& limits, Format format) {
    staged(dest_folder, [&](const std::string& real_dest, const std::string& staging) {
        extract_to(src, real_dest, staging, limits, format);
    });
}

void verify_and_extract(const std::string& src, const std::string& dest_folder, const Limits& check_limits,
                        const Limits& limits, Format format, const MemberWritten& on_written) {
    staged(dest_folder, [&](const std::string& real_dest, const std::string& staging) {
        const std::vector<std::exception_ptr> errors = base::side_by_side(2, 2, [&](std::size_t i) {
            if (i == 0)
                verify(src, dest_folder, check_limits, format);
            else
                extract_to(src, real_dest, staging, limits, format, on_written);
        });
        for (const std::exception_ptr& error : errors) {
            if (error)
                std::rethrow_exception(error);
        }
    });
}

}  // namespace vx::common::secure_tar
