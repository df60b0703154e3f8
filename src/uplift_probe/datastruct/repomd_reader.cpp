#include "uplift_probe/datastruct/repomd_reader.hpp"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <memory>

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

QualifiedName qualify(const XML_Char* raw) {
    const std::string name = raw;
    const std::size_t separator = name.find(kNamespaceSeparator);
    if (separator == std::string::npos)
        return {name, name};
    return {"{" + name, name.substr(separator + 1)};
}

struct ReaderState {
    std::deque<XmlElement> open;      // elements whose end tag is still to come
    std::deque<XmlElement> finished;  // location elements waiting for the callback
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto* state = static_cast<ReaderState*>(data);
    XmlElement element;
    QualifiedName qualified = qualify(name);
    element.tag = std::move(qualified.tag);
    element.local_name = std::move(qualified.local);
    for (const XML_Char** attribute = attributes; attribute[0] != nullptr; attribute += 2) {
        element.attributes.emplace_back(qualify(attribute[0]).tag, attribute[1]);
    }
    state->open.push_back(std::move(element));
}

void XMLCALL on_end(void* data, const XML_Char* /*name*/) {
    auto* state = static_cast<ReaderState*>(data);
    if (state->open.empty())
        return;
    XmlElement element = std::move(state->open.back());
    state->open.pop_back();
    if (element.local_name == "location")
        state->finished.push_back(std::move(element));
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
        const int err = errno;
        throw base::fs::OsError(err, path);
    }

    Parser parser(XML_ParserCreateNS(nullptr, kNamespaceSeparator), XML_ParserFree);
    if (!parser)
        throw std::bad_alloc();
    ReaderState state;
    XML_SetUserData(parser.get(), &state);
    XML_SetElementHandler(parser.get(), on_start, on_end);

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
        const bool last = got == 0;
        if (XML_Parse(parser.get(), buffer, static_cast<int>(got), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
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
