// The account a transfer keeps against its limits: a deadline from its start,
// and a least number of bytes in each window of time.
#include "updater/transfer_limits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

// At each step the clock stands at `at` (seconds after the start) and the
// body has brought `bytes` more; `expired` is what the watch says then.
struct Step {
  int at;
  std::size_t bytes;
  bool expired;
};

void follow(const TransferLimits& shape, const std::vector<Step>& steps, const std::string& label) {
  auto now = std::make_shared<TimePoint>();
  TransferLimits limits = shape;
  limits.clock = [now] { return *now; };
  TransferWatch watch(limits);
  for (const auto& step : steps) {
    *now = TimePoint{} + std::chrono::seconds(step.at);
    watch.count(step.bytes);
    EXPECT_EQ(watch.expired(), step.expired) << label << " at " << step.at << " s";
  }
}

TEST(TransferWatch, DeadlineCountsFromTheStartWhateverArrives) {
  TransferLimits limits;
  limits.deadline = 30s;
  follow(limits, {{1, 0, false}, {29, 1000000, false}, {30, 5, true}}, "deadline");
}

TEST(TransferWatch, EachWindowMustBringTheLeastBytes) {
  TransferLimits limits;
  limits.least_bytes_per_window = 100;
  limits.window = 10s;
  const struct {
    std::string label;
    std::vector<Step> steps;
  } rows[] = {
      {"nothing before the first byte", {{5, 0, false}, {10, 0, true}}},
      {"a few bytes a second", {{3, 30, false}, {6, 30, false}, {10, 30, true}}},
      {"enough in each window", {{10, 100, false}, {15, 40, false}, {20, 60, false}, {30, 100, false}}},
      // A burst does not pay for a later stall: each window counts alone.
      {"a burst, then a stall", {{1, 100000, false}, {10, 0, false}, {20, 0, true}}},
  };
  for (const auto& row : rows) follow(limits, row.steps, row.label);
}

TEST(TransferWatch, NoLimitsNeverExpire) {
  follow(TransferLimits{}, {{1, 0, false}, {1000000, 0, false}}, "none");
}

}  // namespace
}  // namespace kova::updater
