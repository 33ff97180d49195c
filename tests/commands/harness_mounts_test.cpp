// The command harness on Linux: a destination reached through a second mount
// of the source, in a mount namespace of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness_process.h"
#include "support/temp_tree.h"

namespace kova::harness {
namespace {

using nlohmann::json;
using testing::TempTree;

// A destination on a second mount of the source (here a bind mount in a
// mount namespace of the test's own) passed validation, and the backup copied
// itself into itself: backup/backup/backup. The run is now refused by the
// identity of the folders on the way up, and nothing is written.
TEST(HarnessProtocol, DestinationOnASecondMountOfTheSourceIsRefused) {
  TempTree tree;
  tree.file("src/a.txt", "alpha");
  tree.dir("mnt");
  const std::string src = tree.str() + "/src";
  const std::string mnt = tree.str() + "/mnt";
  // The harness is started through this, with the bind mount in place.
  const std::vector<std::string> in_namespace = {"unshare", "-rm", "--", "sh", "-c",
                                                 "mount --bind \"$0\" \"$1\" || exit 125; shift; exec \"$@\"",
                                                 src, mnt};
  {
    std::vector<std::string> probe = in_namespace;
    probe.push_back("true");
    std::string command;
    for (const auto& arg : probe) command += "'" + arg + "' ";
    const int status = std::system((command + "2>/dev/null").c_str());
    if (status != 0) {
      GTEST_SKIP() << "this machine gives no private mount namespace (unshare -rm with a bind mount failed, status "
                   << status << "); the identity check is tested through its seam in path_validation_test";
    }
  }

  HarnessProcess harness(tree.str(), {}, in_namespace);
  const auto run = [&](int id, const std::string& destination) {
    harness.send_json({{"id", id},
                       {"cmd", "run_profile_sync"},
                       {"args",
                        {{"profile",
                          {{"id", "p"},
                           {"name", "n"},
                           {"sources", {src}},
                           {"destination", destination},
                           {"mode", "ExactMirror"}}}}}});
    return harness.read_json();
  };
  EXPECT_EQ(run(1, mnt + "/backup")["err"], "Destination folder cannot be located inside source folder '" + src + "'.");
  EXPECT_EQ(run(2, mnt)["err"], "Source and destination cannot be the same path: " + src);
  // Through the mount the source shows its own file, so the mount is there.
  harness.send_json({{"id", 3}, {"cmd", "get_path_size"}, {"args", {{"path", mnt + "/a.txt"}}}});
  EXPECT_EQ(harness.read_json()["ok"]["total_files"], 1);
  harness.close_input();
  EXPECT_EQ(harness.wait_exit(), 0);
  EXPECT_FALSE(tree.exists("src/backup"));
  EXPECT_FALSE(tree.exists("mnt/backup"));
}

}  // namespace
}  // namespace kova::harness
