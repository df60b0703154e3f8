#pragma once

// Incremental reader of an rpm-md repository index (repodata/repomd.xml): it
// reports every `location` element, in document order, as soon as its end tag
// has been read, so that the caller may fetch each listed file before the rest
// of the index is read.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vx::probe {

// One element as the reader delivers it: the qualified tag ("{namespace}local"
// or the local name alone) and its attributes in document order, each with its
// qualified name.
struct XmlElement {
    std::string tag;
    std::string local_name;
    std::vector<std::pair<std::string, std::string>> attributes;
    // For a location inside a `data` element: that element's `size` and `open-size` (bytes of
    // the file as listed, and after expansion), when it gives them as whole numbers.
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> open_size;
    // For a location inside a `data` element: that element's `type` attribute ("primary",
    // "filelists_db", ...), when it has one.
    std::optional<std::string> data_type;
};

// A document that is not well-formed XML: "<path>: <reason>: line L, column C".
class XmlParseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Calls `on_location` for each element whose local name is "location", in document
// order: one inside a `data` element once that element has ended (so that its sizes are
// known), any other at its own end tag. The callback runs outside the parser; an error it throws ends the reading and
// passes on. A file that cannot be read gives vx::base::fs::OsError; bad XML
// gives XmlParseError (after the callbacks of the elements before the fault).
void read_repomd_locations(const std::string& path, const std::function<void(const XmlElement&)>& on_location);

}  // namespace vx::probe
