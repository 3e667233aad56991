// Byte writes to the process's standard output and standard error as the
// operating system has them at the moment of each write: descriptors 1 and 2
// on POSIX systems; on Windows the handles behind the C runtime's descriptors
// 1 and 2 (what os.dup2 and the interpreter itself redirect). No buffer and no
// newline translation of its own. Everything that differs between the systems
// lives in std_streams.cpp.
#pragma once

#include <cstddef>
#include <string>

namespace corvant {

enum class StdStream { output, error };

// What one write request did.
struct WriteAttempt {
    enum class Kind {
        wrote,        // `count` bytes (0 included) from the front were written
        interrupted,  // nothing written; try again
        no_stream,    // the process has no such stream, or it is invalid
        failed,       // any other error: `code` is the system's code for it
    };
    Kind kind;
    std::size_t count = 0;
    int code = 0;
};

// One write request of data[0..size) to `stream`.
WriteAttempt write_once(StdStream stream, const char* data, std::size_t size) noexcept;

// The result of write_all for a write that wrote nothing.
inline constexpr int kZeroWrite = -1;

// Writes all of data[0..size) to `stream`, retrying interrupted and continuing
// short writes; a missing or invalid stream counts as written. Returns 0, the
// system's code of the error that stopped it, or kZeroWrite.
int write_all(StdStream stream, const char* data, std::size_t size) noexcept;

// The {error} text for a result of write_all (or a `code` of write_once):
// "failed to write the buffered data" for kZeroWrite, otherwise
// "{system message, trailing white space removed} (os error {code})".
std::string describe_write_error(int error);

}  // namespace corvant
