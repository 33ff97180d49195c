// The folder browser's listings through the dispatcher: names first with the
// folder sizes left out, then the sizes one event at a time and all of them in
// the reply, each the size a listing with sizes gives.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "command_fixture.h"
#include "support/temp_tree.h"

namespace kova::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;
using testing::TempTree;

class ListingCommands : public CommandFixture {
 protected:
  ListingCommands() {
    tree_.file("Docs/a.txt", std::string(1500, 'a'));
    tree_.file("Docs/Deep/b.txt", std::string(30, 'b'));
    tree_.dir("Empty");
    tree_.file("notes.txt", "12345");
  }
  TempTree tree_;
};

TEST_F(ListingCommands, ScanFolderCanLeaveFolderSizesForLater) {
  const auto sized = call("scan_folder", {{"path", tree_.str()}, {"depth", 1}});
  const auto also_sized = call("scan_folder", {{"path", tree_.str()}, {"depth", 1}, {"sizes", true}});
  const auto named = call("scan_folder", {{"path", tree_.str()}, {"depth", 1}, {"sizes", false}});
  ASSERT_TRUE(sized.ok && also_sized.ok && named.ok);
  EXPECT_EQ(also_sized.value, sized.value);

  // The same records with the same keys; a folder's size is unknown (0, ""),
  // a file keeps its own, at every level listed.
  json expected = sized.value;
  for (auto* level : {&expected, &expected[0]["children"]}) {
    for (auto& node : *level) {
      if (node["is_dir"] == true) {
        node["size"] = 0;
        node["formatted_size"] = "";
      }
    }
  }
  EXPECT_EQ(named.value, expected);
  EXPECT_EQ(named.value[2]["formatted_size"], "5 B");  // notes.txt
}

TEST_F(ListingCommands, FolderSizesTellEachSizeAsAnEventAndAllInTheReply) {
  const auto listing = call("scan_folder", {{"path", tree_.str()}, {"depth", 0}});
  ASSERT_TRUE(listing.ok);
  std::map<std::string, json> listed;  // path -> size text of the listing with sizes
  json paths = json::array();
  for (const auto& node : listing.value) {
    if (node["is_dir"] != true) continue;
    paths.push_back(node["path"]);
    listed[node["path"]] = {{"path", node["path"]}, {"size", node["size"]}, {"formatted_size", node["formatted_size"]}};
  }
  paths.push_back(tree_.str() + "/missing");
  listed[tree_.str() + "/missing"] = {{"path", tree_.str() + "/missing"}, {"size", 0}, {"formatted_size", "0 B"}};

  const auto outcome = call("folder_sizes", {{"paths", paths}});
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  ASSERT_EQ(outcome.value.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(outcome.value[i], listed[paths[i]]) << i;
  EXPECT_EQ(outcome.value[0]["formatted_size"], "1.5 KB");  // Docs

  // One event per folder, sent before the reply, with the same record.
  const auto events = host_.events();
  ASSERT_EQ(events.size(), paths.size());
  std::map<std::string, json> told;
  for (const auto& event : events) {
    EXPECT_EQ(event.name, "folder-size");
    told[event.payload["path"]] = event.payload;
  }
  EXPECT_EQ(told, listed);

  EXPECT_EQ(call("folder_sizes", {{"paths", json::array()}}).value, json::array());
  EXPECT_EQ(host_.events().size(), paths.size());
}

}  // namespace
}  // namespace kova::commands
