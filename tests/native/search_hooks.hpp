// Search hooks for tests: each size's trace line through a writer of the
// test's own (so that no test depends on what another left in the
// process-wide writer), and an optional stop question.
#pragma once

#include <cstdint>
#include <functional>

#include "io/trace_writer.hpp"
#include "search/search.hpp"

namespace corvant::testing {

class TestHooks {
public:
    // Lines go to descriptor 1 as it is at each write.
    TestHooks() = default;
    explicit TestHooks(std::function<bool()> stop) : stop_(std::move(stop)) {}

    // Announces each size through this object's writer (trace on).
    SearchHooks traced() { return {&announce, stop_ ? &ask : nullptr, this}; }

    TraceWriter& writer() { return writer_; }

private:
    static void announce(void* self, std::uint64_t k) { static_cast<TestHooks*>(self)->writer_.write_line(k); }
    static bool ask(void* self) { return static_cast<TestHooks*>(self)->stop_(); }

    TraceWriter writer_{&write_stdout};
    std::function<bool()> stop_;
};

}  // namespace corvant::testing
