#include "uplift_probe/component/decompress/file_decompressors.hpp"

#include <archive.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
#include "base/process_policy.hpp"
#include "base/text.hpp"
#include "common/exception.hpp"

namespace vx::probe {

namespace bfs = base::fs;
namespace text = base::text;
using common::BaseCustomException;

namespace {

using ReadArchive = std::unique_ptr<archive, int (*)(archive*)>;

std::string archive_message(archive* a, const std::string& src) {
    const char* message = archive_error_string(a);
    return message != nullptr ? fmt::format("{}: {}", message, src) : fmt::format("cannot read {}", src);
}

// Removes a non-folder entry at `path` (a stale result or copy of an earlier run).
void remove_stale(const std::string& path, const std::string& src) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        throw BaseCustomException(fmt::format("Decompress {} failed, {} is a directory", src, path));
    }
    if (::unlink(path.c_str()) != 0) {
        const int err = errno;  // saved before the path is copied
        throw bfs::OsError(err, path);
    }
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A new hidden folder inside `folder`: the store's searches pass over names beginning with ".".
std::string make_work_folder(const std::string& folder) {
    std::string pattern = bfs::join(folder, ".expanding-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int err = errno;
        throw bfs::OsError(err, pattern);
    }
    return pattern;
}

}  // namespace

void SingleFileDecompressor::decompress(const std::string& src, const std::string& dest_folder_in) {
    const std::string stripped = text::rstrip(dest_folder_in, "/");
    const std::string dest_folder = stripped.empty() && !dest_folder_in.empty() ? std::string(1, '/') : stripped;
    const std::string file_name = bfs::basename(src);
    const std::string copy = bfs::join(dest_folder, file_name);
    // Partial files go again when a step fails or is interrupted: a copy that cp did not finish,
    // the work folder of the expansion. (A complete copy stays, as the source beside its result.)
    std::vector<std::string> made;
    std::string work;
    // The file while the tool works on it in the work folder: put back on every way out.
    std::string lent;
    auto undo = [&made, &work, &lent, &copy] {
        for (const std::string& path : made)
            ::unlink(path.c_str());
        if (!lent.empty())
            ::rename(lent.c_str(), copy.c_str());
        if (!work.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(work, ignored);
        }
    };
    base::interrupt::Cleanup on_interrupt(undo);
    try {
        // A folder part written differently may still name the destination: never
        // remove the source itself in place of a stale copy.
        if (bfs::dirname(src) != dest_folder && !same_file(src, copy)) {
            remove_stale(copy, src);
            made.push_back(copy);
            run_tool({"cp", "--", src, copy}, std::nullopt, src);
            made.pop_back();
        }
        _verify(src, dest_folder);
        const Bound bound = expansion_bound(dest_folder);

        std::vector<std::string> argv = cmd;
        // "./" keeps a name that begins with "-" from being read as an option.
        argv.push_back("./" + file_name);
        const std::string output = output_name(file_name);
        if (output.empty()) {
            // The tool refuses the name; nothing would be written to rename.
            try {
                run_tool(argv, dest_folder, src, bound.limit);
            } catch (const ExpansionTooLarge&) {
                throw BaseCustomException(bound.message);
            }
        } else {
            // The tool works on the file moved into a hidden work folder (a rename, no copy), so
            // that its output gets its final name only once it is whole.
            work = make_work_folder(dest_folder);
            const std::string linked = bfs::join(work, file_name);
            if (::rename(copy.c_str(), linked.c_str()) != 0) {
                const int err = errno;
                throw bfs::OsError(err, copy);
            }
            lent = linked;
            try {
                run_tool(argv, work, src, bound.limit);
            } catch (const ExpansionTooLarge&) {
                throw BaseCustomException(bound.message);
            }
            const std::string expanded = bfs::join(work, output);
            struct stat st {};
            if (::lstat(expanded.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                throw BaseCustomException(fmt::format("Decompress {} failed, command {} left no {}", src,
                                                      base::process::argv_repr(argv), output));
            }
            if (static_cast<std::uint64_t>(st.st_size) > bound.limit)
                throw BaseCustomException(bound.message);
            const std::string output_path = bfs::join(dest_folder, output);
            remove_stale(output_path, src);
            if (::rename(expanded.c_str(), output_path.c_str()) != 0) {
                const int err = errno;
                throw bfs::OsError(err, output_path);
            }
            // A tool that replaces its input (gunzip) takes the file it was given with it; else
            // the file goes back beside its result.
            if (bfs::lexists(linked) && ::rename(linked.c_str(), copy.c_str()) != 0) {
                const int err = errno;
                throw bfs::OsError(err, copy);
            }
            lent.clear();
            std::filesystem::remove_all(work);
            work.clear();
        }
    } catch (...) {
        on_interrupt.release();
        undo();
        throw;
    }
}

SingleFileDecompressor::Bound SingleFileDecompressor::expansion_bound(const std::string& dest_folder) const {
    // The content counts in whole pieces of buffer_size bytes, the last shorter one too; the
    // maximum is tested before the free space, so it speaks when both are too small.
    const std::uint64_t max = max_size < 0 ? 0 : static_cast<std::uint64_t>(max_size);
    const std::uint64_t free_size = free_space(dest_folder);
    const std::uint64_t max_whole = max / buffer_size * buffer_size;
    const std::uint64_t free_whole = free_size / buffer_size * buffer_size;
    if (max_whole <= free_whole)
        return {max_whole, "decompress files size exceeds the maximum."};
    return {free_whole, "decompress files size exceeds remain target disk space."};
}

void SingleFileDecompressor::_verify(const std::string& src, const std::string& /*dest_folder*/) {
    ReadArchive reader(archive_read_new(), archive_read_free);
    // Only this format's reader: content that is itself compressed is taken as it is, the way
    // the tool will write it.
    archive_read_support_filter_by_code(reader.get(), filter_code());
    archive_read_support_format_raw(reader.get());
    archive_read_support_format_empty(reader.get());
    if (archive_read_open_filename(reader.get(), src.c_str(), 64 * 1024) != ARCHIVE_OK) {
        throw ArchiveError(archive_message(reader.get(), src));
    }
    archive_entry* entry = nullptr;
    const int header = archive_read_next_header(reader.get(), &entry);
    if (header < ARCHIVE_WARN)
        throw ArchiveError(archive_message(reader.get(), src));
    if (archive_filter_count(reader.get()) < 2 || archive_filter_code(reader.get(), 0) != filter_code()) {
        throw ArchiveError(fmt::format("Not a {} file: {}", format_name(), src));
    }
}

std::string Bz2FileDecompressor::tool() {
    const char* path = std::getenv("PATH");
    for (const std::string& folder : text::split(path != nullptr ? path : "", ":")) {
        if (folder.empty())
            continue;
        for (const char* name : {"lbzip2", "bzip2"}) {
            const std::string program = bfs::join(folder, name);
            struct stat st {};
            if (::stat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(program.c_str(), X_OK) == 0)
                return name;
        }
    }
    return "bzip2";
}

Bz2FileDecompressor::Bz2FileDecompressor() {
    cmd = {tool(), "-kd"};
}

int Bz2FileDecompressor::filter_code() const {
    return ARCHIVE_FILTER_BZIP2;
}

std::string Bz2FileDecompressor::output_name(const std::string& file_name) const {
    for (const auto& [suffix, replacement] :
         {std::pair{".bz2", ""}, {".bz", ""}, {".tbz2", ".tar"}, {".tbz", ".tar"}}) {
        const std::string_view s = suffix;
        if (file_name.size() > s.size() && text::endswith(file_name, s)) {
            return file_name.substr(0, file_name.size() - s.size()) + replacement;
        }
    }
    return file_name + ".out";
}

GzFileDecompressor::GzFileDecompressor() {
    cmd = {"gunzip"};
}

int GzFileDecompressor::filter_code() const {
    return ARCHIVE_FILTER_GZIP;
}

std::string GzFileDecompressor::output_name(const std::string& file_name) const {
    const std::string lowered = text::lower(file_name);
    for (const auto& [suffix, replacement] :
         {std::pair{".gz", ""}, {"-gz", ""}, {".z", ""}, {"-z", ""}, {"_z", ""}, {".tgz", ".tar"}, {".taz", ".tar"}}) {
        const std::string_view s = suffix;
        if (lowered.size() > s.size() && text::endswith(lowered, s)) {
            return file_name.substr(0, file_name.size() - s.size()) + replacement;
        }
    }
    return {};  // gunzip refuses such a name; nothing to remove
}

}  // namespace vx::probe
