// Messages that end in a system error ("<text> (os error N)"), checked the
// same way on every platform: the tail must be the system's own text for an
// error of the expected kind, so one table serves Linux and Windows without
// writing either system's words into it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/os_error.h"

namespace kova::testing {

// Passes when `message` is `prefix` followed by the message of a system error
// of `kind`: either the code this system gives errors of that kind
// (OsError::of), or any code of that kind, with the system's text for it.
inline ::testing::AssertionResult is_system_message(std::string_view message, std::string_view prefix,
                                                    platform::ErrorKind kind) {
  const std::string made_for_kind = std::string(prefix) + platform::OsError::of(kind).message();
  if (message == made_for_kind) return ::testing::AssertionSuccess();
  constexpr std::string_view kCodeStart = " (os error ";
  const std::size_t at = message.rfind(kCodeStart);
  if (message.starts_with(prefix) && at != std::string_view::npos && message.ends_with(")")) {
    const std::string digits(
        message.substr(at + kCodeStart.size(), message.size() - 1 - at - kCodeStart.size()));
    char* end = nullptr;
    const long code = std::strtol(digits.c_str(), &end, 10);
    const platform::OsError error{static_cast<int>(code)};
    if (!digits.empty() && end == digits.c_str() + digits.size() && error.is(kind) &&
        message == std::string(prefix) + error.message()) {
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "\"" << message << "\" is not \"" << prefix
                                       << "\" and a system error of the kind of \"" << made_for_kind << "\"";
}

}  // namespace kova::testing
