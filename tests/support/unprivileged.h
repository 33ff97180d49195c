// Runs a check as an unprivileged user. Root reads every folder whatever its
// permissions, and CI runs as root, so permission cases fork a child that drops
// to "nobody" and reports through its exit status.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "support/temp_tree.h"

namespace kova::testing {

// Returns without running anything (and marks the test skipped) when there is
// no user to drop to.
inline void run_unprivileged(const TempTree& tree, const std::function<bool()>& check) {
  if (::geteuid() != 0) {
    EXPECT_TRUE(check());
    return;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "running as root and there is no user 'nobody' to drop to";
  ::chmod(tree.root().c_str(), 0755);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 3) << "could not drop to user 'nobody'";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the check failed as an unprivileged user";
}

}  // namespace kova::testing
