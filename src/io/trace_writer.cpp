#include "trace_writer.hpp"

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

WriteAttempt write_stdout(const char* data, std::size_t size) { return write_once(StdStream::output, data, size); }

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
    while (done < used_ && error == 0) {
        const WriteAttempt attempt = write_fn_(buffer_.get() + done, used_ - done);
        switch (attempt.kind) {
            case WriteAttempt::Kind::wrote:
                if (attempt.count == 0) {
                    error = kZeroWrite;
                } else {
                    done += attempt.count < used_ - done ? attempt.count : used_ - done;
                }
                break;
            case WriteAttempt::Kind::interrupted: break;
            case WriteAttempt::Kind::no_stream: done = used_; break;  // drop the line silently
            case WriteAttempt::Kind::failed: error = attempt.code; break;
        }
    }
    // Whatever was not written stays at the front of the buffer.
    std::memmove(buffer_.get(), buffer_.get() + done, used_ - done);
    used_ -= done;
    if (error != 0) raise_internal_failure("failed printing to stdout: " + describe_write_error(error));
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
