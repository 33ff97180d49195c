// Opening addresses, files and folders with the system. A recording opener
// (KOVA_OPENER) writes the argument vector it was started with into a FIFO,
// which the test reads; the FIFO is the only synchronisation needed, since
// the command does not wait for its child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "command_fixture.h"
#include "support/temp_tree.h"

namespace kova::commands {
namespace {

using testing::CommandFixture;
using testing::ScopedWorkingFolder;
using testing::TempTree;

class OpenPath : public CommandFixture {
 protected:
  OpenPath() {
    tree_.dir("folder");
    tree_.file("folder/file.txt", "f");
    tree_.file("opener.sh",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$KOVA_TEST_OPENER_LOG\"\n");
    std::filesystem::permissions(tree_.path("opener.sh"), std::filesystem::perms::owner_all);
    ::setenv("KOVA_OPENER", p("opener.sh").c_str(), 1);
  }
  ~OpenPath() override {
    ::unsetenv("KOVA_OPENER");
    ::unsetenv("KOVA_TEST_OPENER_LOG");
  }

  std::string p(std::string_view relative) const { return tree_.path(relative).string(); }

  // Prepares a FIFO for the next opener start to write its arguments into.
  void expect_opener() {
    fifo_ = p("args-" + std::to_string(++fifo_count_));
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    ::setenv("KOVA_TEST_OPENER_LOG", fifo_.c_str(), 1);
  }

  // The arguments the opener was started with, one per line.
  std::string opener_arguments() {
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::string got;
    char buffer[4096];
    for (;;) {
      // Only a guard against an opener that never starts, not a timing.
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 60'000) <= 0) {
        ADD_FAILURE() << "the opener never wrote its arguments";
        break;
      }
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
    ::close(fd);
    return got;
  }

  TempTree tree_;
  std::string fifo_;
  int fifo_count_ = 0;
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
      // A missing entry in an existing folder shows that folder.
      {p("folder/gone.txt"), p("folder")},
      {p("folder/gone.txt/"), p("folder")},
  };
  for (const auto& row : rows) {
    expect_opener();
    const auto outcome = call("open_system_path", {{"path", row.sent}});
    EXPECT_TRUE(outcome.ok) << outcome.value.dump();
    EXPECT_TRUE(outcome.value.is_null());
    EXPECT_EQ(opener_arguments(), row.opened + "\n") << row.sent;
  }
  // The opener's intermediate process has been reaped and the opener itself
  // is not our child: nothing is left to wait for.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(OpenPath, ANameThatLooksLikeAnOptionIsMadeAbsolute) {
  tree_.dir("-rf");
  const ScopedWorkingFolder in(tree_.root());
  expect_opener();
  ASSERT_TRUE(call("open_system_path", {{"path", "-rf"}}).ok);
  EXPECT_EQ(opener_arguments(), std::filesystem::current_path().string() + "/-rf\n");
}

TEST_F(OpenPath, NothingToOpen) {
  for (const std::string& sent : {p("missing/file.txt"), p("folder/gone/deeper"), std::string(),
                                  std::string("HTTPS://example.org"), std::string("relative-missing")}) {
    EXPECT_EQ(call("open_system_path", {{"path", sent}}).error(), "File or folder does not exist: " + sent);
  }
}

TEST_F(OpenPath, OpenerThatCannotStart) {
  ::setenv("KOVA_OPENER", p("no-such-opener").c_str(), 1);
  const std::string not_found = "No such file or directory (os error 2)";
  EXPECT_EQ(call("open_system_path", {{"path", "https://example.org"}}).error(),
            "Failed to open URL: " + not_found);
  EXPECT_EQ(call("open_system_path", {{"path", p("folder")}}).error(), "Failed to open folder: " + not_found);
  EXPECT_EQ(call("open_system_path", {{"path", p("folder/file.txt")}}).error(),
            "Failed to open file: " + not_found);
  // Showing the parent of a missing path is best effort.
  const auto parent = call("open_system_path", {{"path", p("folder/gone.txt")}});
  EXPECT_TRUE(parent.ok);
  EXPECT_TRUE(parent.value.is_null());
}

TEST_F(OpenPath, RealOpenerReturnsAtOnce) {
  ::unsetenv("KOVA_OPENER");
  const auto outcome = call("open_system_path", {{"path", p("folder")}});
  EXPECT_TRUE(outcome.ok) << outcome.value.dump();
  EXPECT_TRUE(outcome.value.is_null());
}

}  // namespace
}  // namespace kova::commands
