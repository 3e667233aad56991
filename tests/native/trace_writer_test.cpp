// The trace line, the writer's handling of every kind of write outcome (through
// a scripted fake), and the process-wide writer on a redirected descriptor 1.
#include "io/trace_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "fd_capture.hpp"
#include "io/internal_failure.hpp"
#include "reference/plain_search.hpp"
#include "result_text.hpp"
#include "search/search.hpp"
#include "search/tuning.hpp"
#include "search_hooks.hpp"

namespace corvant {
namespace {

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// Compared for equality with the failure's message and searched for in the stderr text, so the
// wording has to match the writer's exactly.
const std::string kZeroWriteMessage = "failed printing to stdout: failed to write the buffered data";

// Builds the expected text without calling format_trace_line, so the formatter is not checked
// against itself.
std::string line(std::uint64_t k) { return "Attempting with " + std::to_string(k) + " combos\n"; }

TEST(FormatTraceLine, ShortestAndLongest) {
    // The longest line fits exactly: 16 bytes of "Attempting with ", 20 digits of the largest
    // 64-bit value, 8 bytes of " combos" and the newline. No room is left for a terminating null,
    // so the text is always read back through the returned size.
    char out[44];
    std::size_t size = format_trace_line(1, out);
    EXPECT_EQ(std::string(out, size), "Attempting with 1 combos\n");
    size = format_trace_line(kMaxU64, out);
    EXPECT_EQ(size, 44u);
    EXPECT_EQ(std::string(out, size), "Attempting with 18446744073709551615 combos\n");
    // The buffer still holds the 44-byte line here, so this also shows that a 26-byte result is
    // bounded by the returned size and not by what an earlier call left behind.
    size = format_trace_line(10, out);
    EXPECT_EQ(std::string(out, size), "Attempting with 10 combos\n");
}

// A scripted standard output: each write call takes the next step; once the
// script is used up every write is accepted whole. Static because WriteFn is a
// plain function pointer.
struct FakeStdout {
    struct Step {
        enum Kind { kAccept, kZero, kInterrupted, kNoStream, kFail } kind;
        std::size_t accept = 0;  // most bytes taken by kAccept
        int error = 0;           // the system's code of kFail
    };
    // These three are shared by all tests in the process and outlive each writer, so they must be
    // reset before each test that uses the fake.
    static inline std::deque<Step> script;
    // Recorded before the outcome is chosen, so interrupted, failed and dropped attempts appear
    // here too, while received grows only on accepted bytes.
    static inline std::vector<std::string> calls;  // the bytes offered by each call
    static inline std::string received;            // the bytes taken

    static void reset() {
        script.clear();
        calls.clear();
        received.clear();
    }
    static Step accept(std::size_t n) { return {Step::kAccept, n, 0}; }
    static Step zero() { return {Step::kZero, 0, 0}; }
    static Step interrupted() { return {Step::kInterrupted, 0, 0}; }
    static Step no_stream() { return {Step::kNoStream, 0, 0}; }
    static Step fail(int error) { return {Step::kFail, 0, error}; }

    static WriteAttempt write(const char* data, std::size_t size) {
        calls.emplace_back(data, size);
        // The fallback once the script is empty: take all that is offered. Tests rely on it to let
        // a retry or a later line succeed without scripting it.
        Step step = accept(size);
        if (!script.empty()) {
            step = script.front();
            script.pop_front();
        }
        switch (step.kind) {
            // Zero bytes is reported as a successful write with count 0, not as a failure, so it
            // is the writer that has to turn it into an error.
            case Step::kZero: return {WriteAttempt::Kind::wrote, 0};
            case Step::kInterrupted: return {WriteAttempt::Kind::interrupted};
            case Step::kNoStream: return {WriteAttempt::Kind::no_stream};
            case Step::kFail: return {WriteAttempt::Kind::failed, 0, step.error};
            case Step::kAccept: break;
        }
        // The cap keeps a scripted count larger than the offered text from reading past its end.
        const std::size_t n = std::min(step.accept, size);
        received.append(data, n);
        return {WriteAttempt::Kind::wrote, n};
    }
};

struct LineOutcome {
    bool failed = false;
    std::string message;     // what() of the InternalFailure
    std::string diagnostic;  // what reached descriptor 2
};

// Sends one line and gathers both signs of failure: the exception and the text on descriptor 2.
// The exception is caught inside the captured block so that the capture ends normally and its text
// can still be returned. Exceptions of other types are not turned into an outcome.
LineOutcome write_line(TraceWriter& writer, std::uint64_t k) {
    LineOutcome outcome;
    outcome.diagnostic = testing::capture_fd(STDERR_FILENO, [&] {
        try {
            writer.write_line(k);
        } catch (const InternalFailure& failure) {
            outcome.failed = true;
            outcome.message = failure.what();
        }
    });
    return outcome;
}

class FakeTraceWriter : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so the writer starts fresh by itself; only
    // the fake's static state needs clearing.
    void SetUp() override { FakeStdout::reset(); }
    TraceWriter writer{&FakeStdout::write};
};

TEST_F(FakeTraceWriter, OneWritePerLine) {
    EXPECT_FALSE(write_line(writer, 1).failed);
    EXPECT_FALSE(write_line(writer, 123).failed);
    EXPECT_EQ(FakeStdout::calls, (std::vector<std::string>{line(1), line(123)}));
    EXPECT_EQ(writer.pending(), 0u);
}

TEST_F(FakeTraceWriter, InterruptedWritesRetried) {
    // Two interruptions and then the empty script's full accept make three calls, each offering
    // the same whole line, since an interrupted write took nothing.
    FakeStdout::script = {FakeStdout::interrupted(), FakeStdout::interrupted()};
    EXPECT_FALSE(write_line(writer, 5).failed);
    EXPECT_EQ(FakeStdout::calls, (std::vector<std::string>{line(5), line(5), line(5)}));
    EXPECT_EQ(FakeStdout::received, line(5));
}

TEST_F(FakeTraceWriter, ShortWritesContinuedWithTheRest) {
    // The offsets add up: 3 bytes taken, then 1 (4), then 10 (14). The fourth call offers the
    // remaining 12 of 26 bytes and finds the script empty, so it is taken whole.
    FakeStdout::script = {FakeStdout::accept(3), FakeStdout::accept(1), FakeStdout::accept(10)};
    EXPECT_FALSE(write_line(writer, 42).failed);
    const std::string l = line(42);
    EXPECT_EQ(FakeStdout::calls, (std::vector<std::string>{l, l.substr(3), l.substr(4), l.substr(14)}));
    EXPECT_EQ(FakeStdout::received, l);
    EXPECT_EQ(writer.pending(), 0u);
}

TEST_F(FakeTraceWriter, ZeroByteWriteFails) {
    // Five of the line's 25 bytes go out before the zero-byte write, so 20 must stay pending; the
    // failure does not discard them.
    FakeStdout::script = {FakeStdout::accept(5), FakeStdout::zero()};
    const LineOutcome outcome = write_line(writer, 1);
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.message, kZeroWriteMessage);
    EXPECT_NE(outcome.diagnostic.find(kZeroWriteMessage), std::string::npos) << outcome.diagnostic;
    EXPECT_EQ(writer.pending(), line(1).size() - 5);
}

TEST_F(FakeTraceWriter, BadDescriptorDropsTheLineSilently) {
    FakeStdout::script = {FakeStdout::accept(4), FakeStdout::no_stream(), FakeStdout::no_stream()};
    LineOutcome outcome = write_line(writer, 1);
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.diagnostic, "");
    EXPECT_EQ(writer.pending(), 0u);
    outcome = write_line(writer, 2);
    EXPECT_FALSE(outcome.failed);
    // Nothing of the dropped lines is offered again.
    EXPECT_FALSE(write_line(writer, 3).failed);
    EXPECT_EQ(FakeStdout::calls, (std::vector<std::string>{line(1), line(1).substr(4), line(2), line(3)}));
    EXPECT_EQ(FakeStdout::received, line(1).substr(0, 4) + line(3));
}

TEST_F(FakeTraceWriter, OsErrorNamedWithItsCode) {
    FakeStdout::script = {FakeStdout::fail(EPIPE)};
    const LineOutcome outcome = write_line(writer, 1);
    EXPECT_TRUE(outcome.failed);
    // 32 is the number of EPIPE on Linux, so this expectation is tied to the platform. The next
    // check ties describe_write_error to the same text.
    EXPECT_EQ(outcome.message, "failed printing to stdout: " + std::string(std::strerror(EPIPE)) + " (os error 32)");
    EXPECT_EQ(outcome.message, "failed printing to stdout: " + describe_write_error(EPIPE));
    EXPECT_NE(outcome.diagnostic.find(outcome.message), std::string::npos) << outcome.diagnostic;
    EXPECT_EQ(writer.pending(), line(1).size());
}

// A failed line's rest is written on its own before the next line's text;
// when that write fails again, the new line never enters the buffer.
TEST_F(FakeTraceWriter, RestOfFailedLineWrittenBeforeNextLine) {
    const std::string first = line(1);
    // Ten of 25 bytes are taken before the failure, which leaves 15 pending for the next call.
    FakeStdout::script = {FakeStdout::accept(10), FakeStdout::fail(EPIPE)};
    EXPECT_TRUE(write_line(writer, 1).failed);
    EXPECT_EQ(writer.pending(), first.size() - 10);

    FakeStdout::script = {FakeStdout::fail(EIO)};
    const LineOutcome again = write_line(writer, 2);
    EXPECT_TRUE(again.failed);
    EXPECT_EQ(again.message, "failed printing to stdout: " + describe_write_error(EIO));
    EXPECT_EQ(writer.pending(), first.size() - 10);

    EXPECT_FALSE(write_line(writer, 3).failed);
    EXPECT_EQ(FakeStdout::calls,
              (std::vector<std::string>{first, first.substr(10), first.substr(10), first.substr(10), line(3)}));
    EXPECT_EQ(FakeStdout::received, first + line(3));
    EXPECT_EQ(writer.pending(), 0u);
}

// Writers on the real descriptor 1: the process-wide one behind
// trace_attempt, and for searches a writer of each test's own, so that the
// rest of a failed line stays with the test that caused it.

TEST(ProcessTrace, ExactBytesOnDescriptorOne) {
    const std::string out = testing::capture_fd(STDOUT_FILENO, [] {
        trace_attempt(1);
        trace_attempt(2);
        trace_attempt(kMaxU64);
    });
    EXPECT_EQ(out, line(1) + line(2) + "Attempting with 18446744073709551615 combos\n");
}

// With target 4 the first match is 1 + 3 at size 2 (ids 10 and 30); with target 5 it is 2 + 3. A
// combos value of 5 is above the three entries, yet the match ends the search first.
const std::vector<NumEntry> kOneTwoThree = {{1.0, 10}, {2.0, 20}, {3.0, 30}};

TEST(ProcessTrace, ClosedStdoutDropsLinesSilently) {
    // The result without tracing is the baseline: a closed output must not change what the search
    // finds.
    const MatchResult quiet = find_match(kOneTwoThree, 4.0, 5);
    testing::TestHooks hooks;
    MatchResult traced;
    std::string error;
    const std::string diagnostic = testing::capture_fd(STDERR_FILENO, [&] {
        testing::FdRedirect closed(STDOUT_FILENO, -1);
        try {
            traced = find_match(kOneTwoThree, 4.0, 5, hooks.traced());
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    EXPECT_EQ(error, "");
    EXPECT_EQ(diagnostic, "");
    EXPECT_TRUE(reference::same_result(traced, quiet)) << testing::describe(traced);
    // Nothing was kept for later.
    EXPECT_EQ(hooks.writer().pending(), 0u);
    EXPECT_EQ(testing::capture_fd(STDOUT_FILENO, [&] { hooks.writer().write_line(9); }), line(9));
}

// SIGPIPE's default action ends the process, so without this the write to a pipe with no reader
// would never return EPIPE to the writer. The earlier handler is put back when the scope ends, so
// other tests keep theirs.
class IgnoreSigpipe {
public:
    IgnoreSigpipe() : previous_(std::signal(SIGPIPE, SIG_IGN)) {}
    ~IgnoreSigpipe() { std::signal(SIGPIPE, previous_); }

private:
    void (*previous_)(int);
};

TEST(ProcessTrace, BrokenPipeFailsAndTheRestIsWrittenNextTime) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);  // no reader
    IgnoreSigpipe ignore;

    std::string error;
    // Separates a wrong exception type from no exception at all; in the second case error stays
    // empty and the prefix check below fails.
    bool other_exception = false;
    MatchResult quiet;
    testing::TestHooks hooks;
    const std::string diagnostic = testing::capture_fd(STDERR_FILENO, [&] {
        testing::FdRedirect broken(STDOUT_FILENO, fds[1]);
        try {
            (void)find_match(kOneTwoThree, 4.0, 5, hooks.traced());
        } catch (const InternalFailure& failure) {
            error = failure.what();
        } catch (...) {
            other_exception = true;
        }
        // Without debug the broken stream is never touched.
        quiet = find_match(kOneTwoThree, 4.0, 5);
    });
    ::close(fds[1]);

    EXPECT_FALSE(other_exception);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(error.rfind("failed printing to stdout: ", 0), 0u) << error;
    EXPECT_TRUE(error.ends_with(" (os error 32)")) << error;
    EXPECT_NE(diagnostic.find(error), std::string::npos) << diagnostic;
    EXPECT_TRUE(quiet.matched());

    // The next call with debug first writes the rest of the failed size-1 line.
    MatchResult traced;
    const std::string out =
        testing::capture_fd(STDOUT_FILENO, [&] { traced = find_match(kOneTwoThree, 4.0, 5, hooks.traced()); });
    EXPECT_EQ(out, line(1) + line(1) + line(2));
    EXPECT_TRUE(reference::same_result(traced, quiet));
}

// Sizes above n are trace lines only; the should_stop hook can end them. It
// is asked after every tuning::kSizesPerStopCheck of those lines (never after the
// last size), and never while sizes up to n are searched.
struct StopCounter {
    std::uint64_t stop_at_call;
    std::uint64_t calls = 0;
    // Counts before comparing, so a stop_at_call of 1 answers true on the first call, and each
    // later call answers true as well.
    bool operator()() { return ++calls >= stop_at_call; }
};

struct InterruptCase {
    const char* name;
    std::size_t n;
    std::uint64_t combos;
    std::uint64_t stop_at_call;
    bool interrupted;
    // The lines and calls fields are expectations; lines counts searched sizes and trace-only
    // sizes together.
    std::uint64_t lines;
    std::uint64_t calls;
};

void PrintTo(const InterruptCase& c, std::ostream* out) { *out << c.name; }

constexpr std::uint64_t kPer = tuning::kSizesPerStopCheck;

// Case by case, with P for kPer: n = 1 gives 1 searched line plus P before the first check. n = 0
// is checked after P, 2P and 3P lines. With n = 3 the check comes after size 3 + P, and the one
// size left over is what makes it due. With n = 2 only P - 1 trace-only lines exist, so no check
// happens and the search ends normally.
const InterruptCase kInterruptCases[] = {
    {"first_check_stops", 1, kMaxU64, 1, true, 1 + kPer, 1},
    {"third_check_stops", 0, kMaxU64, 3, true, 3 * kPer, 3},
    {"searched_sizes_not_counted", 3, 3 + kPer + 1, 1, true, 3 + kPer, 1},
    {"unchecked_stretch_runs_to_the_end", 2, 2 + kPer - 1, 1, false, 2 + kPer - 1, 0},
};

class InterruptedTrace : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedTrace, StopsOnlyAtChecks) {
    const InterruptCase& c = GetParam();
    // At most three entries of 1.0 sum to 3, far from the target of 100, so no case can end early
    // by matching.
    const std::vector<NumEntry> nums(c.n, NumEntry{1.0, 1});
    StopCounter counter{c.stop_at_call};
    // The counter is captured by reference because its call count is read after the search; a copy
    // would leave this one at 0.
    testing::TestHooks hooks([&counter] { return counter(); });
    bool interrupted = false;
    MatchResult result;
    const std::string out = testing::capture_fd(STDOUT_FILENO, [&] {
        try {
            result = find_match(nums, 100.0, c.combos, hooks.traced());
        } catch (const SearchInterrupted&) {
            interrupted = true;
        }
    });
    EXPECT_EQ(interrupted, c.interrupted);
    EXPECT_EQ(counter.calls, c.calls);
    // Holds on both paths: an interrupted search throws before result is assigned, and a completed
    // one finds nothing.
    EXPECT_FALSE(result.matched());
    EXPECT_EQ(out.size(), testing::trace_lines(c.lines).size());
    // Compared inside EXPECT_TRUE so that a mismatch prints a short note and not two long traces;
    // the size check before it gives a first hint.
    EXPECT_TRUE(out == testing::trace_lines(c.lines)) << "trace text differs";
}

INSTANTIATE_TEST_SUITE_P(Table, InterruptedTrace, ::testing::ValuesIn(kInterruptCases),
                         [](const ::testing::TestParamInfo<InterruptCase>& info) {
                             // Becomes part of the test's name, so each case name must be unique
                             // and made of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST(InterruptedTraceMatch, MatchWithinSearchedSizesNeverConsults) {
    // Would stop the search at the first question, so a single call would show up as an exception
    // as well as in the count.
    StopCounter counter{1};
    testing::TestHooks hooks([&counter] { return counter(); });
    MatchResult result;
    const std::string out =
        testing::capture_fd(STDOUT_FILENO, [&] { result = find_match(kOneTwoThree, 5.0, kMaxU64, hooks.traced()); });
    EXPECT_EQ(counter.calls, 0u);
    EXPECT_EQ(out, line(1) + line(2));
    // Must hold before the ids are dereferenced below, hence an assertion that ends the test. The
    // pairs run 1 + 2, 1 + 3, 2 + 3, and only the last reaches 5.
    ASSERT_TRUE(result.matched());
    EXPECT_EQ(*result.ids, (std::vector<std::uint64_t>{20, 30}));
}

}  // namespace
}  // namespace corvant
