// Replies of a line-protocol program on Windows: with the standard streams in
// binary mode a line ends in a bare line feed and input is read to its real
// end; the C library's text mode, shown for contrast, adds CR and stops at a
// Ctrl-Z byte.
#include <gtest/gtest.h>

#include <string>

#include "child_process.h"

namespace kova::testing {
namespace {

const std::string kInput = std::string("{\"id\":1}\r\n{\"id\":2}\n\x1A{\"id\":3}\n");

TEST(BinaryStandardStreams, RepliesEndInALineFeedAndInputIsReadWhole) {
  ScopedVariable mode(L"KOVA_CHILD_MODE", L"stdio");
  const auto [code, output] = run_child_with_pipes(kInput);
  EXPECT_EQ(code, 0U);
  EXPECT_EQ(output, "{\"read\":" + std::to_string(kInput.size()) + "}\n{\"id\":1,\"ok\":true}\n");
}

TEST(BinaryStandardStreams, TextModeWouldChangeBothDirections) {
  ScopedVariable mode(L"KOVA_CHILD_MODE", L"stdio");
  ScopedVariable text(L"KOVA_CHILD_TEXT_MODE", L"1");
  const auto [code, output] = run_child_with_pipes(kInput);
  EXPECT_EQ(code, 0U);
  // CR LF read as LF, and nothing after the Ctrl-Z.
  EXPECT_EQ(output, "{\"read\":18}\r\n{\"id\":1,\"ok\":true}\r\n");
}

}  // namespace
}  // namespace kova::testing
