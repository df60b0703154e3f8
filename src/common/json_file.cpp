/*
 * Writes JSON result files in two ways and reads them back. Whole texts go through save_json_text,
 * which makes the folder, serialises, converts and replaces the file; members handed over one at a
 * time are streamed to the file unless the style has a conversion. MemberLayout gives both the
 * streamed and the threaded path their separators and indentation, so their output agrees.
 * Failures are logged through the style's logger and rethrown with the cause nested. recurse_chmod
 * stands apart and sets modes over a tree.
 */
#include "common/json_file.hpp"

#include <sys/stat.h>

#include <exception>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/side_by_side.hpp"
#include "common/constants/configs.hpp"
#include "common/exception.hpp"

namespace vx::common {

namespace json = base::json;
namespace bfs = base::fs;

namespace {

// The folder, the serialised text (its failure logged as the serialiser's), the conversion and
// the atomic write of one result file.
void make_result_folder(const std::string& result_path) {
    // A bare file name lies in the current folder, which is never made here.
    const std::string folder = bfs::dirname(result_path);
    if (!folder.empty() && !bfs::exists(folder)) {
        bfs::makedirs(folder);  // the process's default mode; only the last level is set below
        bfs::chmod(folder, DIR_MODE);
    }
}

// Serialising and writing have separate try blocks so that the log tells which one failed; a
// failing conversion counts as part of writing. The folder is made first and remains even if
// serialising then fails.
void save_json_text(const std::string& result_path, const std::function<std::string()>& serialise,
                    const JsonFileStyle& style) {
    make_result_folder(result_path);

    std::string content;
    try {
        content = serialise();
    } catch (const std::exception& e) {
        style.log().error(fmt::format("Dumps json file {} failed, please check your raw data!", result_path));
        // Called inside the handler, so the original exception travels along as the nested one.
        std::throw_with_nested(BaseCustomException(e.what()));
    }

    try {
        if (style.encode)
            content = style.encode(content, result_path);
        bfs::write_file_atomic(result_path, content, FILE_MODE);
    } catch (const std::exception& e) {
        style.log().error(fmt::format("Generate json file {} failed, please check your raw data!", result_path));
        std::throw_with_nested(BaseCustomException(e.what()));
    }
}

}  // namespace

void save_data_to_json_file(const std::string& result_path, const json::Value& result_data, std::optional<int> indent,
                            const JsonFileStyle& style) {
    save_json_text(
        result_path, [&] { return json::dumps(result_data, {.indent = indent, .ensure_ascii = style.ensure_ascii}); },
        style);
}

namespace {

// How the members of one object are written: a member one level down, its own lines indented
// once more.
struct MemberLayout {
    json::DumpOptions options;
    // The indentation of one level, put before each line of a member. It is empty both without an
    // indent and with an indent of 0, yet the latter still breaks lines.
    std::string pad;

    MemberLayout(std::optional<int> indent, const JsonFileStyle& style)
        : options{.indent = indent, .ensure_ascii = style.ensure_ascii},
          pad(indent ? std::string(static_cast<std::size_t>(*indent), ' ') : std::string()) {}

    // What stands before the member: the separator after the one before it, and its line's start.
    void lead(bool first, const std::function<void(std::string_view)>& put) const {
        put(first ? "" : (options.indent ? "," : ", "));
        if (options.indent) {
            put("\n");
            put(pad);
        }
    }
    // The member itself.
    void member(const std::string& key, const json::Value& value,
                const std::function<void(std::string_view)>& put) const {
        // The value is serialised before the key is put, so a value that fails leaves no key
        // without a value in the output.
        std::string text = json::dumps(value, options);
        put(json::quote(key, options));
        put(": ");
        if (!options.indent) {
            put(text);
            return;
        }
        std::string_view rest = text;
        // The value was serialised as if it stood at the top level, so each line after its first
        // needs one more pad. With an indent of 4, an inner line that starts with 4 spaces ends up
        // with 8. JSON escapes line ends inside strings, so every "\n" found here is layout.
        for (std::size_t line_end; (line_end = rest.find('\n')) != std::string_view::npos;) {
            put(rest.substr(0, line_end + 1));
            put(pad);
            rest.remove_prefix(line_end + 1);
        }
        put(rest);
    }
    void end(bool empty, const std::function<void(std::string_view)>& put) const {
        // An object without members stays "{}", with no line break inside.
        if (options.indent && !empty)
            put("\n");
        put("}");
    }
};

// The text of the object that `members` gives, piece by piece to `put`.
void write_members(const JsonMembers& members, std::optional<int> indent, const JsonFileStyle& style,
                   const std::function<void(std::string_view)>& put) {
    const MemberLayout layout(indent, style);
    put("{");
    bool first = true;
    // `first` turns false after a member is written, so it picks the separator and, at the end,
    // tells whether the object was empty.
    members([&](const std::string& key, const json::Value& value) {
        layout.lead(first, put);
        layout.member(key, value, put);
        first = false;
    });
    layout.end(first, put);
}

}  // namespace

std::string members_json_text(const JsonMembers& members, std::optional<int> indent, const JsonFileStyle& style) {
    std::string content;
    write_members(members, indent, style, [&](std::string_view piece) { content += piece; });
    return content;
}

std::string members_json_text(std::size_t count, const std::function<JsonMember(std::size_t)>& member,
                              std::size_t width, std::optional<int> indent, const JsonFileStyle& style) {
    const MemberLayout layout(indent, style);
    // Each task appends only to its own string and the vector is never resized meanwhile, so the
    // threads need no lock. Keeping the texts by index also preserves the member order, whichever
    // task ends first.
    std::vector<std::string> texts(count);
    const std::vector<std::exception_ptr> raised = base::side_by_side(count, width, [&](std::size_t i) {
        const JsonMember one = member(i);
        layout.member(one.key, one.value, [&texts, i](std::string_view piece) { texts[i] += piece; });
    });
    // Errors are examined in index order, so the failure raised does not depend on thread timing.
    for (const std::exception_ptr& error : raised) {
        if (error)
            std::rethrow_exception(error);
    }
    // Two braces, and for each member its text, its pad and two characters of separator or line
    // break. With an indent of 4 and two texts of 6 characters this gives 2 + 2 * 12 = 26, the
    // exact length; on one line it is slightly more than needed.
    std::size_t size = 2;
    for (const std::string& text : texts)
        size += text.size() + layout.pad.size() + 2;
    std::string content;
    content.reserve(size);
    const auto put = [&content](std::string_view piece) { content += piece; };
    put("{");
    for (std::size_t i = 0; i < count; ++i) {
        layout.lead(i == 0, put);
        put(texts[i]);
        // Swapping with an empty string releases the buffer, which clear() need not do, so the
        // pieces and the joined text are not all held at once.
        std::string().swap(texts[i]);
    }
    layout.end(count == 0, put);
    return content;
}

void save_json_text_file(const std::string& result_path, std::string text, const JsonFileStyle& style) {
    // The text is moved out, which works because save_json_text calls the serialiser just once.
    save_json_text(
        result_path, [&text] { return std::move(text); }, style);
}

void save_members_to_json_file(const std::string& result_path, const JsonMembers& members, std::optional<int> indent,
                               const JsonFileStyle& style) {
    if (style.encode) {
        // The conversion needs the whole text.
        save_json_text(
            result_path, [&] { return members_json_text(members, indent, style); }, style);
        return;
    }
    make_result_folder(result_path);
    // Between the pieces the serialiser runs: what fails there fails as it does before a write.
    bool in_serialiser = false;
    try {
        bfs::stream_file_atomic(
            result_path,
            [&](const auto& put) {
                write_members(members, indent, style, [&](std::string_view piece) {
                    in_serialiser = false;
                    put(piece);
                    in_serialiser = true;
                });
                // After the last piece only finishing the file remains, and a failure there
                // belongs to writing.
                in_serialiser = false;
            },
            FILE_MODE);
    } catch (const std::exception& e) {
        style.log().error(in_serialiser
                              ? fmt::format("Dumps json file {} failed, please check your raw data!", result_path)
                              : fmt::format("Generate json file {} failed, please check your raw data!", result_path));
        std::throw_with_nested(BaseCustomException(e.what()));
    }
}

void save_data_to_json_file(const std::string& result_path, const json::Members& members, std::optional<int> indent,
                            const JsonFileStyle& style) {
    save_json_text(
        result_path, [&] { return json::dumps(members, {.indent = indent, .ensure_ascii = style.ensure_ascii}); },
        style);
}

json::Value load_json_file(const std::string& file_path, const JsonFileStyle& style) {
    try {
        return json::load_file(file_path);
    } catch (const bfs::OsError& e) {
        style.log().error(e.what());
        std::throw_with_nested(BaseCustomException(fmt::format("file {} not exists", file_path)));
    }
}

void recurse_chmod(const std::string& path, mode_t dir_mode, mode_t file_mode, base::logging::Logger& log) {
    if (!bfs::exists(path)) {
        // The exception is built only for its prefixed text and is not thrown.
        log.error(BaseCustomException(fmt::format("{} not exists", path)).what());
        return;
    }
    bfs::chmod(path, dir_mode);

    // The paths are gathered first, so no mode below `path` changes while the walk is still
    // reading the tree.
    std::vector<std::string> entries;
    bfs::walk(path, [&](const std::string& dirpath, std::vector<std::string>& dirnames,
                        const std::vector<std::string>& filenames) {
        for (const std::string& name : dirnames)
            entries.push_back(bfs::join(dirpath, name));
        for (const std::string& name : filenames)
            entries.push_back(bfs::join(dirpath, name));
    });

    for (const std::string& entry : entries) {
        struct stat st {};
        // lstat does not follow links, so a link is neither folder nor regular file here and its
        // target keeps its mode. An entry that has vanished since the walk is passed over.
        if (::lstat(entry.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            bfs::chmod(entry, dir_mode);
        } else if (S_ISREG(st.st_mode)) {
            bfs::chmod(entry, file_mode);
        }
    }
}

}  // namespace vx::common
