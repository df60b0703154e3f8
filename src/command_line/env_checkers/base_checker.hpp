// The common base of the start-up checks a front end runs before its work.
#pragma once

namespace vx::cli {

// No fields and no operations; unrelated to the snapshot checkers' base of the same name.
class BaseChecker {
  public:
    virtual ~BaseChecker() = default;
};

}  // namespace vx::cli
