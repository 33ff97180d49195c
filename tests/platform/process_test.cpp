// Child processes and process liveness. Starting programs by argument vector
// and the system opener are shown with POSIX programs here; the Windows
// command line and opener are in tests/win32/process_test.cpp.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#endif

#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_tree.h"

namespace kova::platform {
namespace {

TEST(SpawnDetached, AMissingProgramIsAnError) {
  auto started = spawn_detached({"kova-no-such-program-here"});
  ASSERT_FALSE(started.ok());
  EXPECT_TRUE(started.error().is_not_found()) << started.error().message();
}

TEST(ProcessExists, ALiveProcessAndOneThatIsGone) {
  EXPECT_TRUE(process_exists(process_id()));
  EXPECT_EQ(process_id(), testing::current_process_id());
  {
    testing::LiveProcess other;
    EXPECT_TRUE(process_exists(other.id()));
  }
  EXPECT_FALSE(process_exists(testing::ended_process_id()));
  EXPECT_FALSE(process_exists(0));
}

#ifndef _WIN32

// The id is kept once read; a child made by fork() (from any thread) must
// not take its parent's for its own, or its temporary names and journal
// would pass for the parent's.
TEST(ProcessId, AChildAfterForkReadsItsOwn) {
  const std::uint32_t parent = process_id();
  ASSERT_EQ(parent, static_cast<std::uint32_t>(::getpid()));
  // Child's exit status: 0 when its id is its own, 1 otherwise.
  const auto fork_and_check = [parent] {
    const pid_t child = ::fork();
    if (child == 0) {
      const std::uint32_t own = process_id();
      ::_exit(own == static_cast<std::uint32_t>(::getpid()) && own != parent && process_id() == own ? 0 : 1);
    }
    int status = -1;
    if (child > 0) ::waitpid(child, &status, 0);
    return status;
  };
  EXPECT_EQ(fork_and_check(), 0) << "forked from the thread that read the id";
  int from_thread = -1;
  std::thread([&] { from_thread = fork_and_check(); }).join();
  EXPECT_EQ(from_thread, 0) << "forked from another thread";
  EXPECT_EQ(process_id(), parent);
}

// Waits (bounded) for a file that a detached child writes.
std::string wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST(SpawnDetached, StartsWithAnArgumentVectorAndLeavesNoChild) {
  testing::TempTree tree;
  const auto out = tree.path("args.txt");
  // The argument with spaces and a semicolon reaches the program as one word.
  ASSERT_TRUE(spawn_detached({"sh", "-c", "printf '%s\\n' \"$1\" > \"$2\"", "sh", "a b; rm -rf x", out.string()}).ok());
  EXPECT_EQ(wait_for_file(out), "a b; rm -rf x\n");
  // The program was adopted elsewhere: nothing is left for us to reap.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(OpenWithSystem, PassesTheTargetAsOneArgumentAndGuardsLeadingDash) {
  testing::TempTree tree;
  const auto script = tree.file("opener.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$KOVA_OPENER_LOG\"\necho >> \"$KOVA_OPENER_LOG\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto log = tree.path("log.txt");
  ::setenv("KOVA_OPENER", script.c_str(), 1);
  ::setenv("KOVA_OPENER_LOG", log.c_str(), 1);
  ASSERT_TRUE(open_with_system("https://example.invalid/a b").ok());
  EXPECT_EQ(wait_for_file(log), "https://example.invalid/a b|\n");
  std::filesystem::remove(log);
  ASSERT_TRUE(open_with_system("-rf").ok());
  EXPECT_EQ(wait_for_file(log), (std::filesystem::current_path() / "-rf").string() + "|\n");
  ::unsetenv("KOVA_OPENER");
  ::unsetenv("KOVA_OPENER_LOG");
}
#endif

}  // namespace
}  // namespace kova::platform
