// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// The owner of a file descriptor: whatever holds an open descriptor beyond
// one statement holds it in one of these, so that every path out of a
// function, and every object that goes, closes what it opened.
#pragma once

#include <unistd.h>
#include <utility>

namespace vellix {

// A descriptor closed when its owner goes or is given another. Negative
// means none. Moving passes the descriptor on and leaves none behind.
class UniqueFd {
  public:
    UniqueFd() = default;
    // Adopts fd (the result of open, openat, fcntl(F_DUPFD_CLOEXEC) ...; a
    // negative value from a failed call makes an empty owner).
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    // Borrowed: valid while this owner keeps it.
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up to the caller, who closes it.
    int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and adopts fd.
    void reset(int fd = -1) {
        const int old = std::exchange(fd_, fd);
        // Not retried on EINTR: on Linux the descriptor is gone either way,
        // and a retry could close one that another thread just opened.
        if (old >= 0)
            ::close(old);
    }

  private:
    int fd_ = -1;
};

} // namespace vellix
