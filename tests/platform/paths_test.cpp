// Path text rules on both platforms; the Windows forms (drives, shares,
// '\\' as a separator) are in tests/win32/paths_test.cpp.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/paths.h"

namespace kova::platform {
namespace {

#ifndef _WIN32
TEST(Paths, JoinInsertsOneSeparator) {
  EXPECT_EQ(join_path("/data", "a.txt"), "/data/a.txt");
  EXPECT_EQ(join_path("/data/", "a.txt"), "/data/a.txt");
  EXPECT_EQ(join_path("/", "a.txt"), "/a.txt");
  // A backslash is an ordinary character on POSIX, not a separator.
  EXPECT_EQ(join_path("dir\\", "a"), "dir\\/a");
}
#endif

TEST(Paths, LossyUtf8ReplacesEachIllFormedSubpart) {
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                          // truncated sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong: each byte replaced
#ifdef _WIN32
      {"\xED\xA0\x80", "\xEF\xBF\xBD"},  // a lone surrogate of a Windows name (WTF-8): one character
#else
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(Paths, FinalComponent) {
  EXPECT_EQ(final_component("/data/Docs"), "Docs");
  EXPECT_EQ(final_component("/data/Docs/"), "Docs");
  EXPECT_EQ(final_component("/"), "");
  EXPECT_EQ(final_component("name"), "name");
  EXPECT_EQ(final_component("/a/b\xFF"), "b\xEF\xBF\xBD");
}

#ifndef _WIN32
TEST(OsErrors, MessageAndClasses) {
  EXPECT_EQ(OsError{ENOENT}.message(), "No such file or directory (os error 2)");
  EXPECT_TRUE(OsError{ENOSPC}.is_disk_full());
  EXPECT_TRUE(OsError{EDQUOT}.is_disk_full());
  EXPECT_FALSE(OsError{EACCES}.is_disk_full());
  EXPECT_TRUE(OsError{ENOENT}.is_not_found());
  EXPECT_FALSE(OsError{ENOTDIR}.is_not_found());
}
#endif

}  // namespace
}  // namespace kova::platform
