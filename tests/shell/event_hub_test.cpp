// Events leave any thread without waiting and reach the page in batches, in
// the order they were emitted, with one wake-up per batch.
#include "shell/event_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace kova::shell {
namespace {

// Three emits cause one wake: the first emit into an empty queue wakes, and the later ones join
// the pending batch. Once take_batch empties the queue, the next emit wakes again, which gives 2.
TEST(EventHub, BatchesKeepTheOrderAndWakeOncePerBatch) {
  EventHub hub;
  int wakes = 0;
  hub.set_wake([&wakes] { ++wakes; });
  hub.listen("backup-progress", 1);
  hub.emit("backup-progress", R"({"n":1})");
  hub.emit("backup-progress", R"({"n":2})");
  // An empty payload reaches the page as JSON null, as the third entry of the expected batch
  // shows.
  hub.emit("backup-progress", "");
  EXPECT_EQ(wakes, 1);
  // A batch is a JSON array of [name, payload] pairs in the order they were emitted. An empty
  // queue gives an empty string, not "[]".
  EXPECT_EQ(hub.take_batch(),
            R"([["backup-progress",{"n":1}],["backup-progress",{"n":2}],["backup-progress",null]])");
  EXPECT_EQ(hub.take_batch(), "");
  hub.emit("backup-progress", "1");
  EXPECT_EQ(wakes, 2);
}

TEST(EventHub, OnlyListenedNamesAreQueued) {
  EventHub hub;
  // Two listener ids are registered on one name. After unlisten(1), id 2 still keeps "a" queued,
  // and a second unlisten(1) returns false because that id is already gone.
  hub.listen("a", 1);
  hub.listen("a", 2);
  hub.emit("b", "1");
  EXPECT_EQ(hub.take_batch(), "");
  EXPECT_TRUE(hub.unlisten(1));
  EXPECT_FALSE(hub.unlisten(1));
  hub.emit("a", "2");
  EXPECT_EQ(hub.take_batch(), R"([["a",2]])");
  // reset drops every listener, so a later "a" is not queued.
  hub.reset();
  hub.emit("a", "3");
  EXPECT_EQ(hub.take_batch(), "");
}

TEST(EventHub, NamesAreQuotedAsJson) {
  EventHub hub;
  // The name holds a quote and a backslash. Parsing the batch as JSON shows that the name is
  // escaped, not pasted in as raw text.
  hub.listen("we\"ird\\name", 1);
  hub.emit("we\"ird\\name", "true");
  const auto batch = nlohmann::json::parse(hub.take_batch());
  EXPECT_EQ(batch[0][0], "we\"ird\\name");
}

TEST(EventHub, ClosedHubDropsEverything) {
  EventHub hub;
  int wakes = 0;
  hub.set_wake([&wakes] { ++wakes; });
  hub.listen("a", 1);
  hub.emit("a", "1");
  // After close, emits neither queue nor wake. The event emitted before close is gone too:
  // take_batch returns empty and the wake count stays at 1.
  hub.close();
  hub.emit("a", "2");
  EXPECT_EQ(hub.take_batch(), "");
  EXPECT_EQ(wakes, 1);
}

TEST(EventHub, ManyThreadsEachKeepTheirOwnOrder) {
  EventHub hub;
  std::atomic<int> wakes{0};
  hub.set_wake([&wakes] { wakes.fetch_add(1); });
  hub.listen("p", 1);
  constexpr int threads = 4;
  constexpr int per_thread = 5000;
  std::atomic<int> finished{0};
  std::vector<std::thread> emitters;
  for (int t = 0; t < threads; ++t) {
    emitters.emplace_back([&hub, &finished, t] {
      for (int i = 0; i < per_thread; ++i)
        hub.emit("p", "[" + std::to_string(t) + "," + std::to_string(i) + "]");
      finished.fetch_add(1);
    });
  }
  std::vector<int> next(threads, 0);
  int seen = 0;
  // Drains while the emitters run; one last drain after all have finished
  // takes whatever is left.
  for (;;) {
    // The flag is read before draining. If every emitter had already finished, this drain sees
    // every event, so breaking after it loses none.
    const bool all_finished = finished.load() == threads;
    const std::string batch = hub.take_batch();
    if (!batch.empty()) {
      for (const auto& event : nlohmann::json::parse(batch)) {
        const int t = event[1][0];
        const int i = event[1][1];
        // Each thread's indices must arrive one after another with no gaps. Events from different
        // threads may interleave in any order.
        EXPECT_EQ(i, next[t]);
        next[t] = i + 1;
        ++seen;
      }
    }
    if (all_finished) break;
    std::this_thread::yield();
  }
  for (auto& e : emitters) e.join();
  EXPECT_EQ(seen, threads * per_thread);
  // Only at least one wake is required, because the number of batches depends on thread timing.
  EXPECT_GE(wakes.load(), 1);
}

}  // namespace
}  // namespace kova::shell
