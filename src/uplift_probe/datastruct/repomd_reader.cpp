/*
 * Streams an XML index through Expat in chunks of 16 KiB and hands its location elements to a
 * callback. The handlers share one ReaderState: on_start pushes an element and a text buffer,
 * on_text fills the buffer, and on_end pops both and queues finished locations. After each chunk
 * read_repomd_locations empties that queue, so an exception from the callback does not unwind
 * through Expat's C frames. Locations directly inside a data element are held back until it ends,
 * because its sizes may follow them.
 */
#include "uplift_probe/datastruct/repomd_reader.hpp"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <deque>
#include <memory>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/fs.hpp"

namespace vx::probe {

namespace {

// Expat reports namespace-qualified names as "uri}local" with this separator.
constexpr char kNamespaceSeparator = '}';

struct QualifiedName {
    std::string tag;
    std::string local;
};

// "uri}size" gives the tag "{uri}size" and the local name "size"; a name without a namespace fills
// both fields unchanged.
QualifiedName qualify(const XML_Char* raw) {
    const std::string name = raw;
    const std::size_t separator = name.find(kNamespaceSeparator);
    if (separator == std::string::npos)
        return {name, name};
    return {"{" + name, name.substr(separator + 1)};
}

// open and texts grow and shrink together, so texts.back() belongs to open.back(); a handler that
// changes one must change the other. The remaining fields describe one data element at a time.
struct ReaderState {
    std::deque<XmlElement> open;      // elements whose end tag is still to come
    std::deque<XmlElement> finished;  // location elements waiting for the callback
    std::vector<std::string> texts;   // character data of each open element (sizes only)
    // Of the `data` element being read: its locations and sizes.
    std::vector<XmlElement> data_locations;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> open_size;
    std::optional<std::string> data_type;
};

// Decimal digits alone, with white space around them; nothing else is a size.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return std::nullopt;
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    const std::string_view digits = text.substr(first, last - first + 1);
    std::uint64_t value = 0;
    // from_chars takes no sign and no leading blank into an unsigned value and reports overflow as
    // an error. It stops at the first character that is not a digit, so "12 kB" reads 12 but fails
    // the end check below, while " 1234\n" is trimmed to "1234" and passes.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Looks at the innermost open element, so on_end has to pop the ended element before asking; the
// answer then concerns its parent.
bool inside_data(const ReaderState& state) {
    return !state.open.empty() && state.open.back().local_name == "data";
}

void XMLCALL on_text(void* data, const XML_Char* text, int length) {
    auto* state = static_cast<ReaderState*>(data);
    if (state->open.empty())
        return;
    const std::string& local = state->open.back().local_name;
    // A size is a short number: text beyond a few digits makes it no size anyway.
    if ((local == "size" || local == "open-size") && state->texts.back().size() < 64)
        state->texts.back().append(text, static_cast<std::size_t>(length));
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* state = static_cast<ReaderState*>(data);
    XmlElement element;
    QualifiedName qualified = qualify(name);
    element.tag = std::move(qualified.tag);
    element.local_name = std::move(qualified.local);
    // Names and values alternate up to a null name: {"type", "primary", nullptr} makes one turn of
    // the loop.
    for (const XML_Char** attribute = attributes; attribute[0] != nullptr; attribute += 2) {
        element.attributes.emplace_back(qualify(attribute[0]).tag, attribute[1]);
    }
    if (element.local_name == "data") {
        // Values of the previous data element must not reach this one, which may lack a size or a
        // type.
        state->data_locations.clear();
        state->size.reset();
        state->open_size.reset();
        state->data_type.reset();
        for (const auto& [attribute, value] : element.attributes) {
            if (attribute == "type")
                state->data_type = value;
        }
    }
    state->open.push_back(std::move(element));
    state->texts.emplace_back();
}

void XMLCALL on_end(void* data, const XML_Char* /*name*/) {
    auto* state = static_cast<ReaderState*>(data);
    if (state->open.empty())
        return;
    XmlElement element = std::move(state->open.back());
    state->open.pop_back();
    const std::string text = std::move(state->texts.back());
    state->texts.pop_back();
    if (element.local_name == "location") {
        if (inside_data(*state))
            state->data_locations.push_back(std::move(element));
        else
            state->finished.push_back(std::move(element));
    } else if (element.local_name == "size" && inside_data(*state)) {
        state->size = whole_number(text);
    } else if (element.local_name == "open-size" && inside_data(*state)) {
        state->open_size = whole_number(text);
    } else if (element.local_name == "data") {
        // Each held location gets the same sizes and type, wherever it stood among the children of
        // the data element.
        for (XmlElement& location : state->data_locations) {
            location.size = state->size;
            location.open_size = state->open_size;
            location.data_type = state->data_type;
            state->finished.push_back(std::move(location));
        }
        state->data_locations.clear();
    }
}

using Parser = std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)>;

}  // namespace

void read_repomd_locations(const std::string& path, const std::function<void(const XmlElement&)>& on_location) {
    struct File {
        int fd;
        ~File() {
            if (fd >= 0)
                ::close(fd);
        }
    };
    const File file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        // errno is copied first, since later calls, the close in ~File among them, may change it.
        const int err = errno;
        throw base::fs::OsError(err, path);
    }

    Parser parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator), XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    ReaderState state;
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), on_start, on_end);
    XML_SetCharacterDataHandler(parser.get(), on_text);

    auto deliver = [&] {
        while (!state.finished.empty()) {
            XmlElement element = std::move(state.finished.front());
            state.finished.pop_front();
            on_location(element);
        }
    };

    char buffer[16 * 1024];
    while (true) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            throw base::fs::OsError(err, path);
        }
        // A read of zero bytes is the end of the file; the empty final XML_Parse call lets Expat
        // report a document cut off with elements still open.
        const bool last = got == 0;
        if (XML_Parse(parser.get(), buffer, static_cast<int>(got), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            // If the callback throws here, its error passes on in place of the parse error.
            deliver();
            throw XmlParseError(
                fmt::format("{}: {}: line {}, column {}", path, XML_ErrorString(XML_GetErrorCode(parser.get())),
                            XML_GetCurrentLineNumber(parser.get()), XML_GetCurrentColumnNumber(parser.get())));
        }
        deliver();
        if (last)
            return;
    }
}

}  // namespace vx::probe
