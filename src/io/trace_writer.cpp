#include "trace_writer.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "internal_failure.hpp"

namespace corvant {

namespace {

constexpr char kHead[] = "Attempting with ";  // piece 1
constexpr char kTail[] = " combos\n";         // piece 3
constexpr std::size_t kHeadSize = sizeof kHead - 1;
constexpr std::size_t kTailSize = sizeof kTail - 1;

std::size_t format_decimal(std::uint64_t k, char* out) noexcept {
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + k % 10);
        k /= 10;
    } while (k != 0);
    for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
    return count;
}

// Built on the first trace line; never destroyed, so late lines at exit still work.
TraceWriter& process_writer() {
    static TraceWriter* writer = new TraceWriter(&write_stdout);
    return *writer;
}

}  // namespace

ssize_t write_stdout(const void* data, std::size_t size) { return ::write(STDOUT_FILENO, data, size); }

std::size_t format_trace_line(std::uint64_t k, char* out) noexcept {
    std::memcpy(out, kHead, kHeadSize);
    std::size_t size = kHeadSize + format_decimal(k, out + kHeadSize);
    std::memcpy(out + size, kTail, kTailSize);
    return size + kTailSize;
}

TraceWriter::TraceWriter(WriteFn write_fn) : write_fn_(write_fn), buffer_(new char[kCapacity]) {}

void TraceWriter::flush() {
    std::size_t done = 0;
    int error = 0;
    bool zero_write = false;
    while (done < used_) {
        ssize_t n = write_fn_(buffer_.get() + done, used_ - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            zero_write = true;
            break;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EBADF) {
            done = used_;  // no usable standard output: drop the line silently
        } else {
            error = errno;
            break;
        }
    }
    // Whatever was not written stays at the front of the buffer.
    std::memmove(buffer_.get(), buffer_.get() + done, used_ - done);
    used_ -= done;
    if (zero_write) raise_internal_failure("failed printing to stdout: failed to write the buffered data");
    if (error != 0) raise_internal_failure("failed printing to stdout: " + describe_os_error(error));
}

void TraceWriter::write_line(std::uint64_t k) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // A non-empty buffer holds the rest of an earlier failed line: it goes first.
    if (used_ > 0) flush();
    used_ = format_trace_line(k, buffer_.get());
    flush();
}

void trace_attempt(std::uint64_t k) { process_writer().write_line(k); }

}  // namespace corvant
