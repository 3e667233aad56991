// Redirecting a file descriptor (1 or 2) for the length of one action.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace corvant::testing {

// Points `fd` at `replacement` (or closes it when replacement is -1) until
// destroyed; the original descriptor is restored even when the action throws.
// Test output goes through stdio, so it is flushed before the switch and
// nothing may be asserted while the redirection holds.
class FdRedirect {
public:
    FdRedirect(int fd, int replacement) : fd_(fd), saved_(::dup(fd)) {
        if (saved_ < 0) throw std::runtime_error("dup failed");
        std::fflush(stdout);
        std::fflush(stderr);
        if (replacement < 0) {
            ::close(fd_);
        } else if (::dup2(replacement, fd_) < 0) {
            throw std::runtime_error("dup2 failed");
        }
    }
    ~FdRedirect() {
        if (::dup2(saved_, fd_) < 0) std::abort();
        ::close(saved_);
    }
    FdRedirect(const FdRedirect&) = delete;
    FdRedirect& operator=(const FdRedirect&) = delete;

private:
    int fd_;
    int saved_;
};

// A temporary file (removed when closed) to receive a redirected descriptor.
class CaptureFile {
public:
    CaptureFile() : file_(std::tmpfile()) {
        if (file_ == nullptr) throw std::runtime_error("tmpfile failed");
    }
    ~CaptureFile() { std::fclose(file_); }
    CaptureFile(const CaptureFile&) = delete;
    CaptureFile& operator=(const CaptureFile&) = delete;

    int fd() const { return ::fileno(file_); }

    std::string contents() const {
        std::string text;
        char chunk[4096];
        off_t offset = 0;
        for (;;) {
            ssize_t n = ::pread(fd(), chunk, sizeof chunk, offset);
            if (n <= 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
            offset += n;
        }
        return text;
    }

private:
    std::FILE* file_;
};

// Runs `action` with `fd` sent to a temporary file; returns what it received.
// The action must catch its own exceptions (record them for later assertions).
template <class Action>
std::string capture_fd(int fd, Action&& action) {
    CaptureFile file;
    {
        FdRedirect redirect(fd, file.fd());
        action();
    }
    return file.contents();
}

}  // namespace corvant::testing
