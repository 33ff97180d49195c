// Result<T, E>: a value or an error, returned instead of thrown across module
// boundaries. Engine, commands and updater report failures through it; only the
// dispatcher turns library exceptions into messages.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kova {

template <typename E>
struct Err {
  E error;
};

template <typename E>
Err(E) -> Err<E>;

inline Err<std::string> fail(std::string message) { return {std::move(message)}; }

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <typename F>
  Result(Err<F> e) : state_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const E& error() const { return std::get<1>(state_); }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, E> state_;
};

// Result of an operation with no value.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <typename F>
  Result(Err<F> e) : error_(E(std::move(e.error))), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const E& error() const { return error_; }

 private:
  E error_{};
  bool ok_ = true;
};

using Status = Result<void, std::string>;

}  // namespace kova
