// The record of the single-instance lock that the command keeps for a whole run under the key
// "kiv_lock": the text "-1" while this process holds no lock, else the open descriptor of the
// lock file.
#pragma once

#include <optional>
#include <string>

namespace vx::kiv {

class LockRecord {
  public:
    static constexpr const char* kNotHeld = "-1";

    bool held() const noexcept { return fd_.has_value(); }
    // The descriptor; no value while no lock is held.
    std::optional<int> fd() const noexcept { return fd_; }
    void hold(int fd) noexcept { fd_ = fd; }
    void clear() noexcept { fd_.reset(); }
    // "-1", or the descriptor's number.
    std::string text() const { return fd_ ? std::to_string(*fd_) : std::string(kNotHeld); }

  private:
    std::optional<int> fd_;
};

// The process's record; it reads "-1" until the lock is taken.
LockRecord& kiv_lock();

}  // namespace vx::kiv
