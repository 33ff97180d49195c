// The two pickers: titles, start folders, and what a cancelled dialog gives.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "support/test_platform.h"

namespace kova::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;

class DialogCommands : public CommandFixture {};

TEST_F(DialogCommands, FolderPicker) {
  host_.folder_answers = {std::nullopt, std::string("/srv/Backups"), std::string("/tmp/odd\\name")};
  const auto cancelled = call("select_folder_dialog");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  EXPECT_EQ(call("select_folder_dialog", {{"defaultPath", "/home"}}).value, "/srv/Backups");
  // On POSIX a backslash is part of a name and comes back unchanged; on
  // Windows it is the separator, which the page gets as '/'.
  EXPECT_EQ(call("select_folder_dialog", {{"defaultPath", ""}}).value,
            testing::kWindows ? "/tmp/odd/name" : "/tmp/odd\\name");

  ASSERT_EQ(host_.dialogs.size(), 3U);
  for (const auto& dialog : host_.dialogs) {
    EXPECT_EQ(dialog.kind, "folder");
    EXPECT_EQ(dialog.title, "Select Folder for Backup");
  }
  EXPECT_EQ(host_.dialogs[0].start, std::nullopt);
  EXPECT_EQ(host_.dialogs[1].start, "/home");
  EXPECT_EQ(host_.dialogs[2].start, "");  // an empty start folder is passed on as it is
}

TEST_F(DialogCommands, FilesPicker) {
  host_.files_answers = {{}, {"/data/a.txt", "/data/b c.txt"}};
  const auto cancelled = call("select_files_dialog", {{"defaultPath", nullptr}});
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value, json::array());
  EXPECT_EQ(call("select_files_dialog", {{"defaultPath", "/data"}}).value,
            json({"/data/a.txt", "/data/b c.txt"}));

  ASSERT_EQ(host_.dialogs.size(), 2U);
  EXPECT_EQ(host_.dialogs[0].kind, "files");
  EXPECT_EQ(host_.dialogs[0].title, "Select Files for Backup");
  EXPECT_EQ(host_.dialogs[0].start, std::nullopt);
  EXPECT_EQ(host_.dialogs[1].start, "/data");
}

TEST_F(DialogCommands, NamesThatAreNotUtf8ComeBackWithReplacementCharacters) {
  host_.folder_answers = {std::string("/tmp/caf\xE9")};
  host_.files_answers = {{"/tmp/\xFF.txt"}};
  EXPECT_EQ(call("select_folder_dialog").value, "/tmp/caf\xEF\xBF\xBD");
  EXPECT_EQ(call("select_files_dialog").value, json({"/tmp/\xEF\xBF\xBD.txt"}));
}

}  // namespace
}  // namespace kova::commands
