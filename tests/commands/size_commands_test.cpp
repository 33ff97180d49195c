// Sizing a selection: one path with get_path_size, a list with
// calculate_selection_size, with and without exclusion patterns.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "support/temp_tree.h"

namespace kova::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;
using testing::TempTree;

// Builds one temporary tree of four files, then runs the get_path_size and
// calculate_selection_size commands through the fixture's call and compares each reply with a
// stats object. Every expected count follows from the file sizes written in the constructor. The
// folder test ties the two commands together: sizing a folder directly must equal sizing a
// selection holding only that folder, under each exclusion list.
class SizeCommands : public CommandFixture {
 protected:
  // The sizes make the sums easy to trace: docs holds 1000 + 2048 + 10 = 3058 bytes in three
  // files, and single.bin holds 3.
  SizeCommands() {
    tree_.file("docs/a.txt", std::string(1000, 'a'));
    tree_.file("docs/b.log", std::string(2048, 'b'));
    tree_.file("docs/sub/c.txt", std::string(10, 'c'));
    tree_.file("single.bin", std::string(3, 's'));
  }
  std::string p(std::string_view relative) const { return tree_.path(relative).string(); }

  // The whole reply is compared, so the formatted text must match exactly: 3058 bytes reads "3.0
  // KB", while 1010 stays "1010 B".
  json stats(std::uint64_t files, std::uint64_t bytes, const char* formatted) const {
    return {{"total_files", files}, {"total_bytes", bytes}, {"formatted_bytes", formatted}};
  }

  TempTree tree_;
};

TEST_F(SizeCommands, GetPathSize) {
  const struct {
    json args;
    json expected;
  } rows[] = {
      {{{"path", p("missing")}}, stats(0, 0, "0 B")},
      {{{"path", p("single.bin")}}, stats(1, 3, "3 B")},
      {{{"path", p("single.bin")}, {"exclusions", nullptr}}, stats(1, 3, "3 B")},
      // A file excluded by its full path, its name, or a wildcard on either.
      {{{"path", p("single.bin")}, {"exclusions", {p("single.bin")}}}, stats(0, 0, "0 B")},
      {{{"path", p("single.bin")}, {"exclusions", {"single.bin"}}}, stats(0, 0, "0 B")},
      {{{"path", p("single.bin")}, {"exclusions", {"*.bin"}}}, stats(0, 0, "0 B")},
      {{{"path", p("single.bin")}, {"exclusions", {"*.txt"}}}, stats(1, 3, "3 B")},
      {{{"path", p("docs")}}, stats(3, 3058, "3.0 KB")},
      {{{"path", p("docs") + "/"}, {"exclusions", {"*.log"}}}, stats(2, 1010, "1010 B")},
      {{{"path", p("docs")}, {"exclusions", {"docs"}}}, stats(0, 0, "0 B")},
  };
  for (const auto& row : rows) {
    const auto outcome = call("get_path_size", row.args);
    // The dumped arguments in the message identify which row failed.
    ASSERT_TRUE(outcome.ok) << row.args.dump();
    EXPECT_EQ(outcome.value, row.expected) << row.args.dump();
  }
}

TEST_F(SizeCommands, FolderSizeEqualsTheSelectionOfThatFolder) {
  // Covers no patterns, a name wildcard and a full sub-folder path.
  for (const json& exclusions : {json::array(), json::array({"*.txt"}), json::array({p("docs/sub")})}) {
    const auto one = call("get_path_size", {{"path", p("docs")}, {"exclusions", exclusions}});
    const auto list = call("calculate_selection_size", {{"paths", {p("docs")}}, {"exclusions", exclusions}});
    ASSERT_TRUE(one.ok && list.ok);
    EXPECT_EQ(one.value, list.value) << exclusions.dump();
  }
}

TEST_F(SizeCommands, CalculateSelectionSize) {
  EXPECT_EQ(call("calculate_selection_size", {{"paths", json::array()}}).value, stats(0, 0, "0 B"));
  const auto absent = call("calculate_selection_size", {{"paths", {p("docs"), p("single.bin")}}});
  // Exclusions left out and given as an empty array must give the same result.
  const auto empty = call("calculate_selection_size",
                          {{"paths", {p("docs"), p("single.bin")}}, {"exclusions", json::array()}});
  // Four files and 3058 + 3 = 3061 bytes, shown as "3.0 KB".
  EXPECT_EQ(absent.value, stats(4, 3061, "3.0 KB"));
  EXPECT_EQ(absent.value, empty.value);
  // Unticked sub-paths arrive as full paths among the patterns.
  EXPECT_EQ(call("calculate_selection_size",
                 {{"paths", {p("docs"), p("single.bin")}}, {"exclusions", {"*.log", p("docs/sub")}}})
                .value,
            stats(2, 1003, "1003 B"));
}

}  // namespace
}  // namespace kova::commands
