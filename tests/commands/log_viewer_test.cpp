// The log viewer's read: whole files up to the cap, the head of larger ones
// with the notice, and the messages for files that cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "command_fixture.h"
#include "support/temp_tree.h"

namespace kova::commands {
namespace {

using testing::CommandFixture;
using testing::TempTree;

constexpr std::size_t kCap = 10'485'760;
constexpr std::size_t kHead = 5'242'880;
const std::string kNotice = "\n\n[NOTICE: Log file display capped at 5 MB because file exceeds 10 MB limit]";

class LogViewer : public CommandFixture {
 protected:
  std::string p(std::string_view relative) const { return tree_.path(relative).string(); }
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
  const struct {
    const char* name;
    const char* detail;
  } rows[] = {
      {"bad.txt", "stream did not contain valid UTF-8"},
      {"missing.txt", "No such file or directory (os error 2)"},
      {"folder", "Is a directory (os error 21)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(call("read_log_file", {{"path", p(row.name)}}).error(),
              "Unable to read log file at " + p(row.name) + ": " + row.detail);
  }
}

// A FIFO once held the window's loop until a writer came, and /dev/zero grew
// the reply until memory ran out; only what has an end is read now.
TEST_F(LogViewer, OnlyRegularFilesAreReadAndALinkToOneStillIs) {
  ASSERT_EQ(::mkfifo(p("pipe.txt").c_str(), 0600), 0);  // no writer: a blocking open would hang
  std::filesystem::create_symlink("/dev/zero", p("zero-link.txt"));
  for (const std::string& path :
       {p("pipe.txt"), std::string("/dev/zero"), p("zero-link.txt"), std::string("/dev/null")}) {
    EXPECT_EQ(call("read_log_file", {{"path", path}}).error(),
              "Unable to read log file at " + path + ": Invalid argument (os error 22)");
  }
  tree_.file("logs/report.txt", "the report\n");
  std::filesystem::create_symlink(p("logs/report.txt"), p("latest.txt"));
  EXPECT_EQ(read("latest.txt"), "the report\n");
}

}  // namespace
}  // namespace kova::commands
