// The log viewer's read: whole files up to the cap, the head of larger ones
// with the notice, and the messages for files that cannot be read.
#include <gtest/gtest.h>

#include <string>

#include "command_fixture.h"
#include "support/system_error_text.h"
#include "support/temp_tree.h"

namespace kova::commands {
namespace {

using platform::ErrorKind;
using testing::CommandFixture;
using testing::is_system_message;
using testing::TempTree;

constexpr std::size_t kCap = 10'485'760;
constexpr std::size_t kHead = 5'242'880;
const std::string kNotice = "\n\n[NOTICE: Log file display capped at 5 MB because file exceeds 10 MB limit]";

class LogViewer : public CommandFixture {
 protected:
  std::string p(std::string_view relative) const { return tree_.text(relative); }
  std::string read(std::string_view relative) {
    const auto outcome = call("read_log_file", {{"path", p(relative)}});
    EXPECT_TRUE(outcome.ok) << outcome.value.dump().substr(0, 200);
    return outcome.value.get<std::string>();
  }
  TempTree tree_;
};

TEST_F(LogViewer, SmallFileIsReturnedUnchanged) {
  tree_.file("report.txt", "line one\nzwei \xC3\xBC\n");
  EXPECT_EQ(read("report.txt"), "line one\nzwei \xC3\xBC\n");
  tree_.file("empty.txt", "");
  EXPECT_EQ(read("empty.txt"), "");
}

TEST_F(LogViewer, CapBoundary) {
  std::string exact(kCap, 'x');
  exact[kHead] = 'H';
  tree_.file("exact.txt", exact);
  EXPECT_EQ(read("exact.txt"), exact);

  std::string over = exact + "y";
  tree_.file("over.txt", over);
  const std::string shown = read("over.txt");
  EXPECT_EQ(shown.size(), kHead + kNotice.size());
  EXPECT_EQ(shown, std::string(kHead, 'x') + kNotice);
  EXPECT_EQ(kNotice.size(), 76U);
}

TEST_F(LogViewer, CappedFileIsDecodedLeniently) {
  // A stray byte early on, and a two-byte character cut by the head's end.
  std::string content(kCap + 1, 'a');
  content[10] = '\xFF';
  content[kHead - 1] = '\xC3';
  content[kHead] = '\xBC';
  tree_.file("big.txt", content);
  const std::string shown = read("big.txt");
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(shown.substr(10, 3), replacement);
  EXPECT_EQ(shown.substr(shown.size() - kNotice.size() - 3), replacement + kNotice);
  EXPECT_EQ(shown.size(), kHead - 2 + 2 * replacement.size() + kNotice.size());
}

TEST_F(LogViewer, Failures) {
  tree_.file("bad.txt", "ok so far \xC3\x28");
  tree_.dir("folder");
  const std::string bad =
      "Unable to read log file at " + p("bad.txt") + ": stream did not contain valid UTF-8";
  EXPECT_EQ(call("read_log_file", {{"path", p("bad.txt")}}).error(), bad);
  const struct {
    const char* name;
    ErrorKind kind;
  } rows[] = {
      {"missing.txt", ErrorKind::NotFound},
      {"folder", ErrorKind::IsAFolder},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(is_system_message(call("read_log_file", {{"path", p(row.name)}}).error(),
                                  "Unable to read log file at " + p(row.name) + ": ", row.kind))
        << row.name;
  }
}

// The page may send a path with '/' separators: it reads the same file, and
// a message names the path with the system's own separators.
TEST_F(LogViewer, SlashesReadTheSameFileAndTheMessageShowsTheSystemsForm) {
  tree_.file("logs/report.txt", "the report\n");
  const std::string slashed = tree_.str() + "/logs/report.txt";
  const auto outcome = call("read_log_file", {{"path", slashed}});
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_EQ(outcome.value, "the report\n");
  EXPECT_TRUE(is_system_message(call("read_log_file", {{"path", tree_.str() + "/logs/gone.txt"}}).error(),
                                "Unable to read log file at " + p("logs/gone.txt") + ": ",
                                ErrorKind::NotFound));
}

// A FIFO once held the window's loop until a writer came, and /dev/zero grew
// the reply until memory ran out; only what has an end is read now. A named
// pipe and the NUL device are their Windows counterparts.
TEST_F(LogViewer, OnlyRegularFilesAreRead) {
  const testing::PipeWithoutWriter pipe(tree_.root());
  const std::string device = testing::kWindows ? "NUL" : "/dev/zero";
  for (const std::string& path : {pipe.path(), device}) {
    EXPECT_TRUE(is_system_message(call("read_log_file", {{"path", path}}).error(),
                                  "Unable to read log file at " + path + ": ", ErrorKind::NotRegularFile))
        << path;
  }
#ifndef _WIN32
  std::filesystem::create_symlink("/dev/zero", p("zero-link.txt"));
  for (const std::string& path : {p("zero-link.txt"), std::string("/dev/null")}) {
    EXPECT_EQ(call("read_log_file", {{"path", path}}).error(),
              "Unable to read log file at " + path + ": Invalid argument (os error 22)");
  }
#endif
}

TEST_F(LogViewer, ALinkToAFileIsFollowed) {
  tree_.file("logs/report.txt", "the report\n");
  if (!testing::make_symlink(tree_.path("logs/report.txt"), tree_.path("latest.txt"))) {
    ASSERT_TRUE(testing::kWindows) << "no link was made";
    GTEST_SKIP() << testing::why_no_link() << "; following one is the system's own open";
  }
  EXPECT_EQ(read("latest.txt"), "the report\n");
}

}  // namespace
}  // namespace kova::commands
