// The trace line "Attempting with {k} combos\n", written to the process's
// standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "io/std_streams.hpp"

namespace corvant {

// Announces size k on the process's standard output. Throws InternalFailure
// "failed printing to stdout: {error}" when the line cannot be written.
void trace_attempt(std::uint64_t k);

// The writer behind trace_attempt (one per process). Tests drive instances
// of their own, through a fake write function or write_stdout.
class TraceWriter {
public:
    // One write request to standard output (write_once's contract).
    using WriteFn = WriteAttempt (*)(const char* data, std::size_t size);

    static constexpr std::size_t kCapacity = 1024;

    explicit TraceWriter(WriteFn write_fn);

    void write_line(std::uint64_t k);

    // Bytes of a failed line still waiting to be written.
    std::size_t pending() const noexcept { return used_; }

private:
    void flush();

    WriteFn write_fn_;
    std::recursive_mutex lock_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
};

// write_once on standard output as it is at the moment of the call: what the
// process-wide writer writes through.
WriteAttempt write_stdout(const char* data, std::size_t size);

// Formats the line for k into `out` (at least 44 bytes); returns its length.
std::size_t format_trace_line(std::uint64_t k, char* out) noexcept;

}  // namespace corvant
