// The keys that a program's readers ask for in one INI file, and what a file read by
// ConfigParser holds beyond them: a section no reader knows, a key that no reader of its section
// asks for, a value outside the set its reader takes. A misspelt key is otherwise read as an
// absent one, silently. Pure: judges a document already read and touches no file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/ini.hpp"

namespace vx::base::ini {

struct Key {
    std::string_view section;
    std::string_view name;
    // The values its reader takes, compared exactly (an option without a value counts as "");
    // empty: any value.
    std::span<const std::string_view> values{};
    // One path: its value stays on the key's line. The stages strip a value that continues on
    // the next line, the boot's reader keeps its line ends, and the two would name other folders.
    bool one_line = false;
};

struct KnownKeys {
    // Every key a reader asks for, grouped by section in the order faults list them.
    std::span<const Key> keys;
    // A section that its reader takes line by line to the end of the file, past later headers:
    // nothing from its header on is judged. Empty: none.
    std::string_view open_section{};
};

struct KeyFault {
    // Where the file gives the section or key (1 for its first line).
    std::optional<int> line;
    // "exclud_dir: no such key in [backup]; did you mean exclude_dir?",
    // "[bakup]: no such section; did you mean [backup]?",
    // "distro_sync = yes: distro_sync takes True, true, TRUE, False, false or FALSE", ...
    std::string text;
};

// Everything that `config` holds beyond `known`, in file order: sections, then within a known
// section its own keys (a key of an unknown section is not listed again). A key of DEFAULT must
// be a key of some section, or one that a value interpolates ("%(name)s"). A name close to one
// known key (a letter missing, added, changed or two swapped) is named as what was meant; a key
// of another section is named as belonging there; else the known ones are listed. A known
// section given twice (which a reader that is not strict merges) is named at each later header,
// with the line of the first. A value is judged as its reader reads it (interpolated); one that
// does not interpolate (a lone "%", a name that is no key) is named at its line with the
// reader's reason.
std::vector<KeyFault> key_faults(const ConfigParser& config, const KnownKeys& known);

// What the text of an INI file holds that its readers would read apart, in file order, each at
// its line (lines end at "\n", "\r\n" and a lone "\r", as the reader's do): a NUL byte, and the
// characters that the stages strip as blanks and the boot's reader, which knows the ASCII blanks
// alone, keeps: U+001C to U+001F, U+0085, the no-break spaces U+00A0 and U+202F, U+1680, U+2000
// to U+200A, U+2028, U+2029, U+205F and U+3000. "store_path: a no-break space (U+00A0) after the
// value" on a key's line or its continuation, "a unit separator (U+001F) in the line" elsewhere.
// The text is taken as UTF-8; other bytes pass (the reader names those).
std::vector<KeyFault> blank_faults(std::string_view text);

// "FILE: line N: TEXT" ("FILE: TEXT" without a line).
std::string fault_line(std::string_view file, const KeyFault& fault);

// The known name closest to `name` when it is a near miss (see key_faults), else nothing.
std::optional<std::string_view> close_name(std::string_view name, std::span<const std::string_view> known);

}  // namespace vx::base::ini
