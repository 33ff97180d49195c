// Native events on their way to the page. Any thread may emit without waiting:
// an event is queued when the page listens to its name, and the event loop
// takes everything that is pending in one batch per turn (one evaluation in the
// page), so a burst of progress events costs one wake-up, not one per event,
// and the page sees them in the order they were emitted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kova::shell {

class EventHub {
 public:
  // Called, from the emitting thread, when a first event arrives in an empty
  // queue; it schedules one take_batch() on the event loop.
  void set_wake(std::function<void()> wake);

  void listen(std::string event, std::uint64_t id);
  bool unlisten(std::uint64_t id);
  bool has_listener(std::string_view event) const;

  // Queues the event for the page when some listener wants its name, else
  // drops it (no page listens). payload_json is compact JSON; empty means null.
  void emit(std::string_view event, std::string payload_json);

  // Everything pending as one JSON text, [["name",payload],...] in emitting
  // order, and an empty queue; "" when nothing is pending.
  std::string take_batch();

  // Forgets every listener and everything pending (a new page has loaded).
  void reset();

  // From now on every event is dropped (the page is gone).
  void close();

 private:
  mutable std::mutex mutex_;
  std::multimap<std::string, std::uint64_t, std::less<>> listeners_;
  std::string pending_;  // the batch being built, without its closing bracket
  bool wake_scheduled_ = false;
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace kova::shell
