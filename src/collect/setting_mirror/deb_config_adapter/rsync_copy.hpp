// The copy both Ubuntu directory adapters make with the system's rsync (Velantrimox_rsync).
#pragma once

#include <string>
#include <string_view>

namespace vx::collect::setting_mirror::deb {

inline constexpr std::string_view RSYNC = "Velantrimox_rsync";

// `RSYNC -a -I <host source> <destination>` with the destination (relative to the new root)
// resolved inside `target_os`; with `into_folder` the destination is a folder, made when missing,
// and given with a trailing "/". Nothing happens when the source does not exist on the host.
// Logs `success` after a copy that exited 0; throws std::runtime_error with rsync's error otherwise.
void rsync_into(const std::string& target_os, std::string_view source, std::string_view destination, bool into_folder,
                const std::string& success);

}  // namespace vx::collect::setting_mirror::deb
