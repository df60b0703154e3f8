// Paths below a root folder taken as if that folder were "/" (a tree being built for another
// system): a component walk that follows every symlink on the way with an absolute target read
// below the root and never lets ".." climb above it. The hosts that run this have kernels without
// openat2(RESOLVE_IN_ROOT), so the walk is done here.
#pragma once

#include <string>
#include <string_view>

namespace vx::base::fs {

// `path` (absolute or relative; either way taken below `root`) resolved inside `root`. With
// `follow_last` false a symlink in the last place is left as it is, so the result names the link
// itself. Components that do not exist are kept as named. The result is `root` as given joined
// with the resolved components. Throws OsError(ENAMETOOLONG) for a `path` of PATH_MAX bytes or more
// and OsError(ELOOP) after 40 links. The work is linear in the length of the path.
std::string resolve_below(std::string_view root, std::string_view path, bool follow_last = true);

}  // namespace vx::base::fs
