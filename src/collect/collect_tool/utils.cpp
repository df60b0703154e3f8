/*
 * Converts text to the bytes of result files and answers questions about the host and its
 * packages. write_file and the JSON style share one path: encode_data_for_text tries the
 * candidates in order, encode_data converts with one of them and checks the bytes, and encode_to
 * picks the built-in encoder or iconv. An encoder refuses a text by throwing, which moves the loop
 * on to the next candidate. The host queries read files and run programs, partly through Command,
 * whose time limit then applies to them.
 */
#include "collect/collect_tool/utils.hpp"

#include <iconv.h>

#include <cerrno>
#include <iostream>
#include <tuple>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "base/progress.hpp"
#include "base/text.hpp"
#include "collect/collect_tool/command.hpp"
#include "collect/gather_setting.hpp"
#include "common/exception.hpp"
#include "common/json_file.hpp"
#include "common/logger_generator.hpp"
#include "common/os_release.hpp"

namespace vx::collect {

namespace json = base::json;
namespace bfs = base::fs;
namespace text = base::text;
namespace process = base::process;
using common::BaseCustomException;

namespace {

auto& LOG() {
    return common::CLIENT_LOG();
}

// ---- encoders ----

// One character of the text: its value (bytes that are not UTF-8 read as U+DC80..U+DCFF, the
// three-byte form of a surrogate as that surrogate) and its length in bytes.
text::CodePoint char_at(std::string_view s, std::size_t i) {
    // The size test comes first because b reads up to two bytes past i. ED A0 80 gives 0xD000 |
    // 0x20 << 6 | 0 = U+D800, and ED BF BF gives U+DFFF.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (i + 2 < s.size() && b(0) == 0xED && b(1) >= 0xA0 && b(1) <= 0xBF && b(2) >= 0x80 && b(2) <= 0xBF) {
        return {static_cast<char32_t>(0xD000 | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F)), 3};
    }
    return text::next_code_point(s, i);
}

bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

std::string char_escape(char32_t c) {
    if (c <= 0xFF)
        return fmt::format("\\x{:02x}", static_cast<unsigned>(c));
    if (c <= 0xFFFF)
        return fmt::format("\\u{:04x}", static_cast<unsigned>(c));
    return fmt::format("\\U{:08x}", static_cast<unsigned>(c));
}

// Positions count characters and end_char is exclusive, so 3 and 5 read as "position 3-4".
// first_byte is the byte offset of the same first character, needed to decode it for the
// one-character wording.
std::string encode_error_text(std::string_view codec, std::string_view s, std::size_t first_char, std::size_t end_char,
                              std::size_t first_byte, std::string_view reason) {
    if (end_char == first_char + 1) {
        return fmt::format("'{}' codec can't encode character '{}' in position {}: {}", codec,
                           char_escape(char_at(s, first_byte).value), first_char, reason);
    }
    return fmt::format("'{}' codec can't encode characters in position {}-{}: {}", codec, first_char, end_char - 1,
                       reason);
}

// Encoders that refuse a run of characters at once, as Python's utf-8 and latin-1 codecs do.
template <class Bad>
std::string encode_simple(std::string_view s, std::string_view codec, std::string_view reason, Bad is_bad,
                          bool to_latin1) {
    std::string out;
    out.reserve(s.size());
    // index counts characters for the error text while i counts bytes; the two part at the first
    // character longer than one byte.
    std::size_t index = 0;
    for (std::size_t i = 0; i < s.size();) {
        // Both codecs write ASCII as it is: a run of it goes over at once.
        std::size_t ascii = i;
        while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80)
            ++ascii;
        if (ascii != i) {
            out.append(s.substr(i, ascii - i));
            index += ascii - i;
            i = ascii;
            continue;
        }
        const text::CodePoint cp = char_at(s, i);
        if (is_bad(cp.value)) {
            // The whole run of refused characters is measured before throwing, so that the message
            // covers it. For "a" followed by two Chinese characters under latin-1, index is 1 and
            // end reaches 3, giving "position 1-2".
            std::size_t end = index;
            for (std::size_t j = i; j < s.size();) {
                const text::CodePoint next = char_at(s, j);
                if (!is_bad(next.value))
                    break;
                ++end;
                j += next.length;
            }
            throw EncodeError(encode_error_text(codec, s, index, end, i, reason));
        }
        if (to_latin1) {
            // The cast loses nothing, because the latin-1 test has already refused values above
            // 0xFF: the two bytes C3 A9 become the single byte E9.
            out += static_cast<char>(static_cast<unsigned char>(cp.value));
        } else {
            out.append(s.substr(i, cp.length));
        }
        i += cp.length;
        ++index;
    }
    return out;
}

// Turns a byte offset from iconv into a character position: offset 3, after one three-byte
// character, gives 1.
std::size_t chars_before(std::string_view s, std::size_t byte_offset) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < byte_offset && i < s.size(); ++count)
        i += char_at(s, i).length;
    return count;
}

std::string encode_iconv(std::string_view s, const char* iconv_name, std::string_view codec) {
    iconv_t cd = ::iconv_open(iconv_name, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw process::LookupError(fmt::format("unknown encoding: {}", codec));
    std::string out;
    // iconv wants a non-const pointer, hence the copy. It has the same bytes as s, so an offset
    // into one is valid in the other.
    std::string input(s);
    char* in = input.data();
    std::size_t in_left = input.size();
    char buffer[4096];
    while (in_left > 0) {
        char* o = buffer;
        std::size_t o_left = sizeof buffer;
        const std::size_t r = ::iconv(cd, &in, &in_left, &o, &o_left);
        out.append(buffer, sizeof buffer - o_left);
        // E2BIG means just that the buffer is full: its bytes are already appended and in has
        // moved on, so the loop continues. On other errors in stays at the start of the refused
        // sequence, which gives the position to report. The descriptor must be closed before the
        // throw.
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ::iconv_close(cd);
            const std::size_t at = static_cast<std::size_t>(in - input.data());
            const std::size_t index = chars_before(s, at);
            throw EncodeError(encode_error_text(codec, s, index, index + 1, at, "illegal multibyte sequence"));
        }
    }
    ::iconv_close(cd);
    return out;
}

// Makes spellings of one encoding compare equal: "ISO8859-1" becomes "iso88591" and "UTF_8"
// becomes "utf8". The names compared in encode_to must therefore be lower case without separators.
std::string codec_key(std::string_view name) {
    std::string key;
    for (char c : text::lower(name)) {
        if (c != '-' && c != '_' && c != ' ')
            key += c;
    }
    return key;
}

std::string encode_to(std::string_view s, std::string_view encoding) {
    const std::string key = codec_key(encoding.empty() ? "utf-8" : encoding);
    if (key == "utf8" || key == "u8" || key == "utf") {
        return encode_simple(s, "utf-8", "surrogates not allowed", is_surrogate, false);
    }
    if (key == "iso88591" || key == "latin1" || key == "latin" || key == "l1" || key == "iso8859") {
        return encode_simple(
            s, "latin-1", "ordinal not in range(256)", [](char32_t c) { return c > 0xFF; }, true);
    }
    if (key == "gbk" || key == "cp936" || key == "936")
        return encode_iconv(s, "GBK", "gbk");
    if (key == "gb2312")
        return encode_iconv(s, "GB2312", "gb2312");
    if (key == "gb18030")
        return encode_iconv(s, "GB18030", "gb18030");
    throw process::LookupError(fmt::format("unknown encoding: {}", encoding));
}

}  // namespace

// ---- JSON and text files ----

std::string encode_data(std::string_view data_str, std::string_view encoding) {
    std::string bytes = encode_to(data_str, encoding);
    // The converted bytes must themselves be valid UTF-8, whatever the encoding. "é" in latin-1 is
    // the lone byte E9 and is turned down here, although the conversion worked.
    process::check_utf8(bytes);
    return bytes;
}

std::string encode_data_for_text(std::string_view data_str, const std::string& result_path,
                                 std::span<const std::string_view> encodings) {
    for (std::string_view encoding : encodings) {
        LOG().debug(std::string(encoding));
        // Any standard exception, an unknown encoding name included, counts as a refusal by this
        // candidate alone. The error after the loop comes when all have refused or the list is
        // empty.
        try {
            return encode_data(data_str, encoding);
        } catch (const std::exception& e) {
            LOG().debug(std::string(e.what()));
        }
    }
    throw BaseCustomException(fmt::format("encode file {} failed", result_path));
}

void write_file(const std::string& data_str, const std::string& result_path) {
    const std::string converted = encode_data_for_text(data_str, result_path, encoding_list);
    bfs::write_file_atomic(result_path, converted, FILE_MODE);
}

const common::JsonFileStyle& json_file_style() {
    // Built once, at the first call, so the returned reference stays valid for later callers.
    static const common::JsonFileStyle style{
        .ensure_ascii = false,
        .encode = [](std::string_view text,
                     const std::string& result_path) { return encode_data_for_text(text, result_path, encoding_list); },
        .log = &common::CLIENT_LOG};
    return style;
}

// ---- host and package utilities ----

std::string get_os_name_from_etc_os_release(const std::string& os_release) {
    if (!bfs::exists(os_release))
        return "";
    const common::os_release::Record release =
        common::os_release::parse(get_content_by_cat(os_release), common::os_release::release_name_reading()).record();
    // The blank goes in even when a field is empty, so an existing file does not give the empty
    // text that stands for a missing one.
    return fmt::format("{} {}", release.name, release.version);
}

std::string process_local_os_name_centos(const std::string& redhat_release) {
    return common::os_release::centos_name_of_file(redhat_release, process::DecodeErrors::Strict);
}

std::vector<std::string> get_content_by_cat(const std::string& file_path) {
    if (!bfs::exists(file_path))
        return {};
    // Stripping first keeps the final line feed from adding an empty last line: "a\nb\n" gives "a"
    // and "b". It also takes leading blanks off the first line.
    return text::split(text::strip(Command::run_single_cmd({"cat", file_path})), "\n");
}

std::vector<std::string> walk_dir(const std::string& dir_path) {
    return bfs::walk_files(dir_path);
}

const common::rpm::Query& rpm_query() {
    // With run_single_cmd's defaults, an rpm that cannot start or runs into the time limit reaches
    // the query as empty output, not as an exception.
    static const common::rpm::Query query{.run = [](const Argv& argv) { return Command::run_single_cmd(argv); }};
    return query;
}

std::string remove_rpm_after_package_name(std::string_view rpm_name) {
    std::string name = text::strip(rpm_name);
    // The suffix test guarantees at least four characters, so the subtraction cannot wrap.
    // "a.rpm.rpm" becomes "a.rpm".
    if (text::endswith(name, ".rpm"))
        name.resize(name.size() - 4);
    return name;
}

void print_process(long long total, long long current, std::ostream& out) {
    out << base::progress::line(total, current);
    // The counter stays on one line without a line end until it is complete, so a buffered stream
    // might not show it without the flush.
    out.flush();
}

void print_process(long long total, long long current) {
    base::progress::show(total, current);
}

}  // namespace vx::collect
