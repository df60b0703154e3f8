#include "uplift_probe/component/decompress/file_decompressors.hpp"

#include <archive.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/interrupt.hpp"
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

}  // namespace

void SingleFileDecompressor::decompress(const std::string& src, const std::string& dest_folder_in) {
    const std::string stripped = text::rstrip(dest_folder_in, "/");
    const std::string dest_folder = stripped.empty() && !dest_folder_in.empty() ? std::string(1, '/') : stripped;
    const std::string file_name = bfs::basename(src);
    const std::string copy = bfs::join(dest_folder, file_name);
    // Partial files go again when a step fails or is interrupted: a copy that cp did not finish,
    // the tool's output. (A complete copy stays, as the source beside its result.)
    std::vector<std::string> made;
    auto undo = [&made] {
        for (const std::string& path : made)
            ::unlink(path.c_str());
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

        if (const std::string output = output_name(file_name); !output.empty()) {
            const std::string output_path = bfs::join(dest_folder, output);
            remove_stale(output_path, src);
            made.push_back(output_path);
        }
        std::vector<std::string> argv = cmd;
        // "./" keeps a name that begins with "-" from being read as an option.
        argv.push_back("./" + file_name);
        run_tool(argv, dest_folder, src);
    } catch (...) {
        on_interrupt.release();
        undo();
        throw;
    }
}

void SingleFileDecompressor::_verify(const std::string& src, const std::string& dest_folder) {
    const std::uint64_t free_size = free_space(dest_folder);
    std::uint64_t current_file_size = 0;

    ReadArchive reader(archive_read_new(), archive_read_free);
    // Only this format's reader: content that is itself compressed is measured
    // as it is, the way the tool will write it.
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
    if (header == ARCHIVE_EOF)
        return;  // empty content

    // Each piece of buffer_size bytes counts whole, the last shorter one too.
    char buffer[buffer_size];
    std::uint64_t content_size = 0;
    while (true) {
        const la_ssize_t got = archive_read_data(reader.get(), buffer, sizeof buffer);
        if (got < 0)
            throw ArchiveError(archive_message(reader.get(), src));
        if (got == 0)
            break;
        content_size += static_cast<std::uint64_t>(got);
        while (current_file_size < content_size) {
            current_file_size += buffer_size;
            if (current_file_size > static_cast<std::uint64_t>(max_size)) {
                throw BaseCustomException("decompress files size exceeds the maximum.");
            }
            if (current_file_size > free_size) {
                throw BaseCustomException("decompress files size exceeds remain target disk space.");
            }
        }
    }
}

Bz2FileDecompressor::Bz2FileDecompressor() {
    cmd = {"bzip2", "-kd"};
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
