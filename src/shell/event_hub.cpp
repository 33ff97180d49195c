/*
 * Keeps a multimap from event names to listener ids, so one name can have several listeners. emit
 * builds the pending batch as text under the mutex and calls the wake at most once per batch.
 * take_batch swaps that text out and closes its bracket.
 */
#include "shell/event_hub.h"

#include "engine/models_json.h"

namespace kova::shell {

void EventHub::set_wake(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

void EventHub::listen(std::string event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // Listening twice with the same name and id stores two entries, and each unlisten removes only
  // one of them.
  listeners_.emplace(std::move(event), id);
}

bool EventHub::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->second == id) {
      listeners_.erase(it);
      return true;
    }
  }
  return false;
}

bool EventHub::has_listener(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return listeners_.find(event) != listeners_.end();
}

void EventHub::emit(std::string_view event, std::string payload_json) {
  // The name is quoted outside the lock; only the append is shared.
  const std::string name = models::json_string(event);
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || listeners_.find(event) == listeners_.end()) return;
    // Example: emit("p","1") then emit("q","") leaves pending_ as [["p",1],["q",null] until
    // take_batch adds the final ].
    pending_ += pending_.empty() ? "[[" : ",[";
    pending_ += name;
    pending_ += ',';
    if (payload_json.empty())
      pending_ += "null";
    else
      pending_ += payload_json;
    pending_ += ']';
    // wake_scheduled_ stays true until take_batch clears it, so later emits in the same burst call
    // no wake.
    if (!wake_scheduled_ && wake_) {
      wake_scheduled_ = true;
      wake = wake_;
    }
  }
  // Called after the lock is released, so a wake that runs take_batch on the same thread does not
  // block on the non-recursive mutex.
  if (wake) wake();
}

std::string EventHub::take_batch() {
  std::string batch;
  {
    std::lock_guard lock(mutex_);
    wake_scheduled_ = false;
    batch.swap(pending_);
  }
  // An empty queue yields "" rather than a lone ].
  if (!batch.empty()) batch += ']';
  return batch;
}

void EventHub::reset() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
  pending_.clear();
}

void EventHub::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  pending_.clear();
}

}  // namespace kova::shell
