// Opening addresses, files and folders with the system. A recording opener
// (KOVA_OPENER) stands in for the system's and records the arguments it was
// started with; waiting for that record is the only synchronisation needed,
// since the command does not wait for its child.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "support/system_error_text.h"
#include "support/temp_tree.h"

namespace kova::commands {
namespace {

using platform::ErrorKind;
using testing::CommandFixture;
using testing::is_system_message;
using testing::ScopedWorkingFolder;
using testing::TempTree;

using Arguments = std::optional<std::vector<std::string>>;

class OpenPath : public CommandFixture {
 protected:
  OpenPath() {
    tree_.dir("folder");
    tree_.file("folder/file.txt", "f");
  }

  std::string p(std::string_view relative) const { return tree_.text(relative); }

  TempTree tree_;
  testing::RecordingOpener opener_;
};

TEST_F(OpenPath, StartsTheOpenerWithTheTargetAsItsOneArgument) {
  const struct {
    std::string sent;
    std::string opened;
  } rows[] = {
      {"https://example.org/a b?x=1", "https://example.org/a b?x=1"},
      {"http://localhost:1/", "http://localhost:1/"},
      {p("folder"), p("folder")},
      {p("folder/file.txt"), p("folder/file.txt")},
      // The page may send '/': the system's form is what is opened.
      {tree_.str() + "/folder/file.txt", p("folder/file.txt")},
      // A missing entry in an existing folder shows that folder.
      {p("folder/gone.txt"), p("folder")},
      {p("folder/gone.txt/"), p("folder")},
  };
  for (const auto& row : rows) {
    opener_.expect();
    const auto outcome = call("open_system_path", {{"path", row.sent}});
    EXPECT_TRUE(outcome.ok) << outcome.value.dump();
    EXPECT_TRUE(outcome.value.is_null());
    EXPECT_EQ(opener_.arguments(), Arguments(std::vector<std::string>{row.opened})) << row.sent;
  }
#ifndef _WIN32
  // The opener's intermediate process has been reaped and the opener itself
  // is not our child: nothing is left to wait for.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
#endif
}

TEST_F(OpenPath, ANameThatLooksLikeAnOptionIsMadeAbsolute) {
  tree_.dir("-rf");
  const ScopedWorkingFolder in(tree_.root());
  opener_.expect();
  ASSERT_TRUE(call("open_system_path", {{"path", "-rf"}}).ok);
  EXPECT_EQ(opener_.arguments(), Arguments(std::vector<std::string>{testing::joined(
                                     testing::utf8_of(std::filesystem::current_path()), "-rf")}));
}

TEST_F(OpenPath, NothingToOpen) {
  // Only lower-case schemes are addresses: the rest are paths, with '/'
  // turned into the system's separator.
  for (const std::string& sent : {p("missing/file.txt"), p("folder/gone/deeper"), std::string(),
                                  std::string("HTTPS://example.org"), std::string("relative-missing")}) {
    EXPECT_EQ(call("open_system_path", {{"path", sent}}).error(),
              "File or folder does not exist: " + testing::native(sent));
  }
}

TEST_F(OpenPath, OpenerThatCannotStart) {
  const testing::ScopedEnvironment missing("KOVA_OPENER", p("no-such-opener"));
  const struct {
    std::string path;
    std::string prefix;
  } rows[] = {
      {"https://example.org", "Failed to open URL: "},
      {p("folder"), "Failed to open folder: "},
      {p("folder/file.txt"), "Failed to open file: "},
  };
  for (const auto& row : rows) {
    EXPECT_TRUE(is_system_message(call("open_system_path", {{"path", row.path}}).error(), row.prefix,
                                  ErrorKind::NotFound));
  }
  // Showing the parent of a missing path is best effort.
  const auto parent = call("open_system_path", {{"path", p("folder/gone.txt")}});
  EXPECT_TRUE(parent.ok);
  EXPECT_TRUE(parent.value.is_null());
}

TEST_F(OpenPath, RealOpenerReturnsAtOnce) {
  if (testing::running_under_wine()) {
    GTEST_SKIP()
        << "Wine's shell shows a folder by starting its own file manager, which then holds the test's "
           "output open until it gives up (seconds to tens of seconds without a display, for as long as "
           "its window stays with one); the recording opener covers what the command starts";
  }
  const testing::ScopedEnvironment real("KOVA_OPENER", std::nullopt);
  const auto outcome = call("open_system_path", {{"path", p("folder")}});
  EXPECT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_TRUE(outcome.value.is_null());
}

}  // namespace
}  // namespace kova::commands
