// Secure unpacking of tar archives (compression recognised from the content), shared by the
// collection and the check side.
//
// The check refuses, before anything is written, in this order per member: more than
// max_count members ("decompress files count exceeds the maximum"); a path that is absolute,
// holds "..", passes through a link or leaves the destination, a symbolic link whose target
// resolves outside it (also through other links of the archive or of the destination), a hard
// link to anything but an earlier member that is not a folder, a symbolic link with an empty
// target, a member below a member or an existing entry that is not a folder ("decompress files
// path is illegal."); device, fifo and
// socket members ("decompress files type is illegal."); a running size total above max_size
// ("decompress files size exceeds the maximum.") or above free_size ("decompress files size
// exceeds remain target disk space."). Refusals are BaseCustomException.
//
// Unpacking repeats the checks while it writes, uses libarchive's secure-extract flags and
// restores neither owners nor set-id and sticky bits. It is all-or-nothing: the members are
// written into a private folder beside the destination and moved into it only when every one
// was written.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace vx::common {

// A source that the archive or stream reader cannot read (not of its format, damaged, cut short,
// missing): the reader's own error.
class ArchiveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

namespace secure_tar {

// What the source is: a tar archive, or an rpm package whose payload (a cpio archive) is
// unpacked under the same rules.
enum class Format { tar, rpm };

struct Limits {
    std::int64_t max_count;
    std::int64_t max_size;                   // bytes
    std::optional<std::uint64_t> free_size;  // bytes free at the destination; unset: not checked
};

// Lists `src` and refuses it as above; writes nothing. Unreadable archives raise ArchiveError.
void verify(const std::string& src, const std::string& dest_folder, const Limits& limits, Format format = Format::tar);

// Unpacks `src` into the existing folder `dest_folder` (free_size is not consulted). A refused
// member or a failing write raises BaseCustomException ("Decompress <src> failed: <reason>" for
// writes); then, as after an interrupt, nothing this extraction made is left.
void extract(const std::string& src, const std::string& dest_folder, const Limits& limits, Format format = Format::tar);

// Told of each member as soon as it is written into the staging folder, on the unpacking's
// thread: its path below the destination, where it lies for now, and whether it is a plain file
// (not a hard link). What lies there may still change (a later member of the same path) or move
// away (into the destination); the archive is trusted only once verify_and_extract returned.
using MemberWritten = std::function<void(const std::string& rel, const std::string& staged, bool regular)>;

// verify with `check_limits`, then extract with `limits`, the same in effect, with the listing and
// the unpacking side by side (each reads the archive once): the members reach the destination
// only when both passed; a refusal of the listing is raised before a failure of the unpacking.
void verify_and_extract(const std::string& src, const std::string& dest_folder, const Limits& check_limits,
                        const Limits& limits, Format format = Format::tar, const MemberWritten& on_written = {});

}  // namespace secure_tar
}  // namespace vx::common
