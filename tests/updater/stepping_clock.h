// A transfer clock for tests: each reading moves it on by a fixed step and,
// with a gate, lets the server send a number of body bytes. A slow server and
// the passing of time are driven together, without any sleep: "one byte per
// second" is one byte per reading of a clock that moves a second at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include "loopback_http_server.h"
#include "updater/transfer_limits.h"

namespace kova::testing {

class SteppingClock {
 public:
  SteppingClock(std::chrono::milliseconds step, std::shared_ptr<ByteGate> gate = nullptr,
                std::size_t bytes_per_reading = 0)
      : state_(std::make_shared<State>()) {
    state_->step = step;
    state_->gate = std::move(gate);
    state_->bytes_per_reading = bytes_per_reading;
  }

  updater::TransferClock clock() const {
    return [state = state_] {
      const auto readings = state->readings.fetch_add(1) + 1;
      if (state->gate && state->bytes_per_reading > 0) state->gate->release(state->bytes_per_reading);
      return std::chrono::steady_clock::time_point{} + state->step * static_cast<long>(readings);
    };
  }

  std::size_t readings() const { return state_->readings.load(); }

 private:
  struct State {
    std::chrono::milliseconds step{0};
    std::shared_ptr<ByteGate> gate;
    std::size_t bytes_per_reading = 0;
    std::atomic<std::size_t> readings{0};
  };
  std::shared_ptr<State> state_;
};

// A 200 answer whose body the server sends only as the gate lets it.
inline HttpReply gated_reply(std::string body, const std::shared_ptr<ByteGate>& gate) {
  HttpReply reply = ok_reply(std::move(body));
  reply.gate = gate;
  return reply;
}

}  // namespace kova::testing
