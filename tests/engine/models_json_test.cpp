// JSON forms of the records: exact bytes of both writers, and every message
// and position of the readers.
#include "engine/models_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kova::models {
namespace {

using nlohmann::json;

// The smallest profile text that reads: the five required fields.
constexpr std::string_view kMinimal =
    R"({"id":"p1","name":"Docs","sources":["C:/Docs"],"destination":"E:/Backup","mode":"SafeBackup")";

// kMinimal has no closing brace. Any extra text must therefore begin with a comma, and the brace
// is added after it.
std::string minimal_with(std::string_view extra_members) {
  return std::string(kMinimal) + std::string(extra_members) + "}";
}

// Every field is set away from its default. The name holds quotes and the paths hold backslashes,
// so the writers' escaping is exercised.
BackupProfile full_profile() {
  BackupProfile profile;
  profile.id = "job-7";
  profile.name = "Photos \"2024\"";
  profile.sources = {"C:\\Users\\ana\\Pictures", "D:/Video"};
  profile.destination = "E:\\Backup";
  profile.mode = SyncMode::TwoWaySync;
  profile.missing_policy = MissingFilePolicy::DeleteFromSource;
  profile.exclusions = {"*.tmp", "node_modules"};
  profile.keep_versions = true;
  profile.verify_copy = false;
  profile.auto_eject = true;
  profile.shutdown_after = false;
  profile.log_level = "full_audit";
  profile.log_path = "E:/Backup/report.txt";
  return profile;
}

// ---------------------------------------------------------------------------
// Writers

TEST(JsonStringTest, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\Users\\ana", R"("C:\\Users\\ana")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Bytes that are not UTF-8 (a path from the disk) become U+FFFD, so the
      // text stays valid JSON.
      {"bad\xFFname", "\"bad\xEF\xBF\xBDname\""},
      {"\xC3", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.expected) << c.expected;
}

// Floats are written with the fewest digits that read back as the same float, so 100/3 shows as
// 33.333332 rather than with double precision digits. Whole values keep ".0", negative zero keeps
// its sign, and the plain form runs from 1e-6 up to 1e12. Outside that range the exponent form is
// used, with no plus sign and no padding. NaN and both infinities become null.
TEST(JsonNumberTest, FloatsUseShortestFormAtTheirOwnWidth) {
  struct Case {
    float value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {100.0F / 3.0F, "33.333332"},
      {100.0F, "100.0"},
      {0.0F, "0.0"},
      {-0.0F, "-0.0"},
      {12.5F, "12.5"},
      {0.1F, "0.1"},
      {-2.5F, "-2.5"},
      {1e-6F, "0.000001"},
      {1e-7F, "1e-7"},
      {1e12F, "1000000000000.0"},
      {1e13F, "1e13"},
      {3.4e38F, "3.4e38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_number(c.value), c.expected) << c.expected;
}

// For doubles the plain form reaches 1e15 and the exponent form starts at 1e16. On the small side
// 0.00001 is plain but 0.000001 is "1e-6", unlike the float case, where 1e-6 is still written
// plainly.
TEST(JsonNumberTest, DoublesUseShortestFormAtTheirOwnWidth) {
  struct Case {
    double value;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {100.0 / 3.0, "33.333333333333336"},
      {0.1, "0.1"},
      {12.5, "12.5"},
      {0.0, "0.0"},
      {2.0, "2.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e20, "1.5e20"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_number(c.value), c.expected) << c.expected;
}

// The largest uint64 value must appear in full with no loss of digits. The percent field uses the
// float form and the speed field uses the double form.
TEST(CompactWriterTest, BackupProgressKeepsFieldOrderAndNumberForms) {
  BackupProgress progress;
  progress.current_file = "C:\\Docs\\a.txt";
  progress.files_completed = 1;
  progress.total_files = 3;
  progress.bytes_completed = 18446744073709551615ULL;
  progress.total_bytes = 0;
  progress.percent = 100.0F / 3.0F;
  progress.speed_mb_s = 12.5;
  progress.is_finished = false;
  progress.message = "Copying";
  EXPECT_EQ(to_json(progress),
            R"({"current_file":"C:\\Docs\\a.txt","files_completed":1,"total_files":3,)"
            R"("bytes_completed":18446744073709551615,"total_bytes":0,"percent":33.333332,)"
            R"("speed_mb_s":12.5,"is_finished":false,"message":"Copying"})");

  // The second state checks that a NaN speed becomes null and that an empty message is written as
  // "".
  progress.percent = 100.0F;
  progress.speed_mb_s = std::nan("");
  progress.is_finished = true;
  progress.message = "";
  EXPECT_EQ(to_json(progress), R"({"current_file":"C:\\Docs\\a.txt","files_completed":1,"total_files":3,)"
                               R"("bytes_completed":18446744073709551615,"total_bytes":0,"percent":100.0,)"
                               R"("speed_mb_s":null,"is_finished":true,"message":""})");
}

// PlannedItem is built in the order relative_path, source_path, dest_path, action, size_bytes,
// reason, which is also the written field order. An empty optional path is written as null.
TEST(CompactWriterTest, PlannedItemWritesAbsentSidesAsNull) {
  PlannedItem copy{"docs\\a.txt", "C:/Docs\\a.txt", "E:/B\\Docs\\a.txt", ActionKind::CopyNew, 42, "New file"};
  EXPECT_EQ(to_json(copy),
            R"({"relative_path":"docs\\a.txt","source_path":"C:/Docs\\a.txt",)"
            R"("dest_path":"E:/B\\Docs\\a.txt","action":"CopyNew","size_bytes":42,"reason":"New file"})");

  PlannedItem delete_target{"old.txt", std::nullopt, "E:/B\\old.txt", ActionKind::DeleteTarget, 0, "Gone"};
  EXPECT_EQ(to_json(delete_target),
            R"({"relative_path":"old.txt","source_path":null,"dest_path":"E:/B\\old.txt",)"
            R"("action":"DeleteTarget","size_bytes":0,"reason":"Gone"})");

  PlannedItem neither{"x", std::nullopt, std::nullopt, ActionKind::SkipIdentical, 0, ""};
  EXPECT_EQ(to_json(neither),
            R"({"relative_path":"x","source_path":null,"dest_path":null,"action":"SkipIdentical",)"
            R"("size_bytes":0,"reason":""})");
}

// Each enumerator is written by its exact variant name. The SyncMode and MissingFilePolicy names
// are compared as C strings.
TEST(CompactWriterTest, EnumerationsAreWrittenByVariantName) {
  const std::vector<std::pair<ActionKind, std::string>> actions = {
      {ActionKind::CopyNew, "CopyNew"},
      {ActionKind::UpdateModified, "UpdateModified"},
      {ActionKind::DeleteTarget, "DeleteTarget"},
      {ActionKind::DeleteSource, "DeleteSource"},
      {ActionKind::SkipIdentical, "SkipIdentical"},
  };
  for (const auto& [action, name] : actions) EXPECT_EQ(to_string(action), name);
  EXPECT_STREQ(to_string(SyncMode::SafeBackup), "SafeBackup");
  EXPECT_STREQ(to_string(SyncMode::ExactMirror), "ExactMirror");
  EXPECT_STREQ(to_string(SyncMode::TwoWaySync), "TwoWaySync");
  EXPECT_STREQ(to_string(MissingFilePolicy::RestoreToDestination), "RestoreToDestination");
  EXPECT_STREQ(to_string(MissingFilePolicy::DeleteFromSource), "DeleteFromSource");
}

// An empty preview still writes every field: [] for the items and 0 for each total. In the second
// preview the totals are set by hand, and the writer outputs them as stored.
TEST(CompactWriterTest, SyncPreviewWithAndWithoutItems) {
  SyncPreview empty;
  EXPECT_EQ(to_json(empty), R"({"items":[],"total_files_to_copy":0,"total_bytes_to_copy":0,)"
                            R"("total_files_to_delete":0,"total_bytes_to_delete":0})");

  SyncPreview preview;
  preview.items.push_back({"a", "S\\a", "D\\a", ActionKind::UpdateModified, 5, "Newer"});
  preview.items.push_back({"b", std::nullopt, "D\\b", ActionKind::DeleteTarget, 7, "Gone"});
  preview.total_files_to_copy = 1;
  preview.total_bytes_to_copy = 5;
  preview.total_files_to_delete = 1;
  preview.total_bytes_to_delete = 7;
  EXPECT_EQ(to_json(preview),
            R"({"items":[{"relative_path":"a","source_path":"S\\a","dest_path":"D\\a",)"
            R"("action":"UpdateModified","size_bytes":5,"reason":"Newer"},)"
            R"({"relative_path":"b","source_path":null,"dest_path":"D\\b","action":"DeleteTarget",)"
            R"("size_bytes":7,"reason":"Gone"}],"total_files_to_copy":1,"total_bytes_to_copy":5,)"
            R"("total_files_to_delete":1,"total_bytes_to_delete":7})");
}

TEST(CompactWriterTest, BackupSummary) {
  BackupSummary summary;
  summary.success = false;
  summary.files_copied = 2;
  summary.files_deleted = 1;
  summary.bytes_transferred = 1024;
  // The error texts hold quotes and a newline, so the list shows the same escaping as a single
  // string.
  summary.errors = {"Failed to copy \"a\": No space left on device (os error 28)", "line\nbreak"};
  summary.elapsed_seconds = 0.0;
  summary.log_path = "E:\\Backup\\backup_report.txt";
  EXPECT_EQ(to_json(summary),
            R"({"success":false,"files_copied":2,"files_deleted":1,"bytes_transferred":1024,)"
            R"j("errors":["Failed to copy \"a\": No space left on device (os error 28)","line\nbreak"],)j"
            R"("elapsed_seconds":0.0,"log_path":"E:\\Backup\\backup_report.txt"})");

  // A default summary writes zero counters, an empty error list and an empty log_path.
  BackupSummary clean;
  clean.success = true;
  clean.elapsed_seconds = 3.25;
  EXPECT_EQ(to_json(clean),
            R"({"success":true,"files_copied":0,"files_deleted":0,"bytes_transferred":0,"errors":[],)"
            R"("elapsed_seconds":3.25,"log_path":""})");
}

// TreeNode takes name, path, is_dir, size, formatted_size and children, in that order. A node
// without children writes null, while a folder listed as empty writes [], so readers can tell "not
// listed" from "empty".
TEST(CompactWriterTest, TreeNodeChildrenNullVersusEmptyVersusNested) {
  TreeNode file{"a.txt", "C:/Docs/a.txt", false, 1536, "1.50 KB", std::nullopt};
  TreeNode empty_folder{"Empty", "C:/Docs/Empty", true, 0, "0 B", std::vector<TreeNode>{}};
  TreeNode unlisted{"Later", "C:/Docs/Later", true, 0, "0 B", std::nullopt};
  TreeNode root{"Docs", "C:/Docs", true,
                1536,   "1.50 KB", std::vector<TreeNode>{file, empty_folder, unlisted}};

  EXPECT_EQ(to_json(file), R"({"name":"a.txt","path":"C:/Docs/a.txt","is_dir":false,"size":1536,)"
                           R"("formatted_size":"1.50 KB","children":null})");
  EXPECT_EQ(
      to_json(empty_folder),
      R"({"name":"Empty","path":"C:/Docs/Empty","is_dir":true,"size":0,"formatted_size":"0 B","children":[]})");
  EXPECT_EQ(
      to_json(root),
      R"({"name":"Docs","path":"C:/Docs","is_dir":true,"size":1536,"formatted_size":"1.50 KB","children":[)"
      R"({"name":"a.txt","path":"C:/Docs/a.txt","is_dir":false,"size":1536,"formatted_size":"1.50 KB",)"
      R"("children":null},)"
      R"({"name":"Empty","path":"C:/Docs/Empty","is_dir":true,"size":0,"formatted_size":"0 B","children":[]},)"
      R"({"name":"Later","path":"C:/Docs/Later","is_dir":true,"size":0,"formatted_size":"0 B",)"
      R"("children":null}]})");
  // A list of nodes is written as the elements' own forms joined by commas, with no spaces.
  EXPECT_EQ(to_json(std::vector<TreeNode>{}), "[]");
  EXPECT_EQ(to_json(std::vector<TreeNode>{file, unlisted}),
            "[" + to_json(file) + "," + to_json(unlisted) + "]");
}

TEST(CompactWriterTest, SmallRecordsAndLists) {
  EXPECT_EQ(to_json(PathStats{3, 2048, "2.00 KB"}),
            R"({"total_files":3,"total_bytes":2048,"formatted_bytes":"2.00 KB"})");

  // DriveInfo takes its fields in the same order as its JSON: name, mount point, both byte counts,
  // the removable flag, then both formatted sizes.
  DriveInfo drive{"Local Disk (C:\\)", "C:\\", 500, 100, false, "500 B", "100 B"};
  EXPECT_EQ(to_json(drive),
            R"j({"name":"Local Disk (C:\\)","mount_point":"C:\\","total_bytes":500,"available_bytes":100,)j"
            R"("is_removable":false,"formatted_total":"500 B","formatted_available":"100 B"})");
  DriveInfo stick{"USB (/media/ana/STICK)", "/media/ana/STICK", 0, 0, true, "0 B", "0 B"};
  EXPECT_EQ(to_json(std::vector<DriveInfo>{drive, stick}), "[" + to_json(drive) + "," + to_json(stick) + "]");

  CommonFolder folder{"Documents", "/home/ana/Documents", true};
  EXPECT_EQ(to_json(folder), R"({"name":"Documents","path":"/home/ana/Documents","exists":true})");
  EXPECT_EQ(to_json(std::vector<CommonFolder>{}), "[]");

  // A path that is not UTF-8 still gives valid JSON.
  CommonFolder odd{"x\xFE", "/home/x\xFE", true};
  EXPECT_EQ(to_json(odd), "{\"name\":\"x\xEF\xBF\xBD\",\"path\":\"/home/x\xEF\xBF\xBD\",\"exists\":true}");
  EXPECT_TRUE(json::accept(to_json(odd)));
}

// The compact profile has thirteen fields in a fixed order, the same order and count the array
// form of the reader expects. A default profile writes SafeBackup and RestoreToDestination as its
// enumerators.
TEST(CompactWriterTest, ProfileCompactForm) {
  EXPECT_EQ(to_json(full_profile()),
            R"({"id":"job-7","name":"Photos \"2024\"","sources":["C:\\Users\\ana\\Pictures","D:/Video"],)"
            R"("destination":"E:\\Backup","mode":"TwoWaySync","missing_policy":"DeleteFromSource",)"
            R"("exclusions":["*.tmp","node_modules"],"keep_versions":true,"verify_copy":false,)"
            R"("auto_eject":true,"shutdown_after":false,"log_level":"full_audit",)"
            R"("log_path":"E:/Backup/report.txt"})");
  EXPECT_EQ(to_json(BackupProfile{}),
            R"({"id":"","name":"","sources":[],"destination":"","mode":"SafeBackup",)"
            R"("missing_policy":"RestoreToDestination","exclusions":[],"keep_versions":false,)"
            R"("verify_copy":false,"auto_eject":false,"shutdown_after":false,"log_level":"","log_path":""})");
}

// Arbitrary json values follow the same string and number rules as the typed records: integers
// have no ".0", doubles keep it, and NaN becomes null. Object keys come out in ascending order
// because nlohmann::json keeps objects sorted by key.
TEST(CompactWriterTest, GenericValuesUseTheSameRules) {
  struct Case {
    json value;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({json(nullptr), "null"});
  cases.push_back({json(true), "true"});
  cases.push_back({json("C:\\a/b\x7f\x01"), "\"C:\\\\a/b\x7f\\u0001\""});
  cases.push_back({json("\xFF"), "\"\xEF\xBF\xBD\""});
  cases.push_back({json(std::uint64_t{18446744073709551615ULL}), "18446744073709551615"});
  cases.push_back({json(std::int64_t{-5}), "-5"});
  cases.push_back({json(100.0), "100.0"});
  cases.push_back({json(0.1), "0.1"});
  cases.push_back({json(std::nan("")), "null"});
  cases.push_back({json::array(), "[]"});
  cases.push_back({json::object(), "{}"});
  cases.push_back({json::array({"a", "b"}), R"(["a","b"])"});
  cases.push_back({json::parse(R"({"b":[1,-2,1.5,{}],"a":null,"c\n":{"d":[[]]}})"),
                   R"({"a":null,"b":[1,-2,1.5,{}],"c\n":{"d":[[]]}})"});
  for (const auto& c : cases) EXPECT_EQ(to_json(c.value), c.expected) << c.expected;
}

TEST(CompactWriterTest, GenericValueOfGreatDepthIsWritten) {
  // The innermost empty array adds one more level, so the written text has kDepth + 1 brackets on
  // each side.
  constexpr int kDepth = 100000;
  json value = json::array();
  for (int i = 0; i < kDepth; ++i) {
    json outer = json::array();
    // Each level moves the value into its new parent, so the growing value is never copied.
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  const std::string text = to_json(value);
  EXPECT_EQ(text, std::string(kDepth + 1, '[') + std::string(kDepth + 1, ']'));
}

// The indented form uses two spaces per level and a space after each colon. Each array element
// goes on its own line.
TEST(IndentedWriterTest, ProfileFileForm) {
  EXPECT_EQ(to_json_indented(full_profile()),
            "{\n"
            "  \"id\": \"job-7\",\n"
            "  \"name\": \"Photos \\\"2024\\\"\",\n"
            "  \"sources\": [\n"
            "    \"C:\\\\Users\\\\ana\\\\Pictures\",\n"
            "    \"D:/Video\"\n"
            "  ],\n"
            "  \"destination\": \"E:\\\\Backup\",\n"
            "  \"mode\": \"TwoWaySync\",\n"
            "  \"missing_policy\": \"DeleteFromSource\",\n"
            "  \"exclusions\": [\n"
            "    \"*.tmp\",\n"
            "    \"node_modules\"\n"
            "  ],\n"
            "  \"keep_versions\": true,\n"
            "  \"verify_copy\": false,\n"
            "  \"auto_eject\": true,\n"
            "  \"shutdown_after\": false,\n"
            "  \"log_level\": \"full_audit\",\n"
            "  \"log_path\": \"E:/Backup/report.txt\"\n"
            "}");
}

// An empty list stays as [] on its key's line, and unlike a file written line by line, the text
// has no final newline.
TEST(IndentedWriterTest, EmptyListsStayOnTheKeyLineAndNoFinalNewline) {
  BackupProfile profile;
  profile.id = "1";
  profile.name = "n";
  profile.sources = {"a"};
  const std::string text = to_json_indented(profile);
  EXPECT_EQ(text,
            "{\n"
            "  \"id\": \"1\",\n"
            "  \"name\": \"n\",\n"
            "  \"sources\": [\n"
            "    \"a\"\n"
            "  ],\n"
            "  \"destination\": \"\",\n"
            "  \"mode\": \"SafeBackup\",\n"
            "  \"missing_policy\": \"RestoreToDestination\",\n"
            "  \"exclusions\": [],\n"
            "  \"keep_versions\": false,\n"
            "  \"verify_copy\": false,\n"
            "  \"auto_eject\": false,\n"
            "  \"shutdown_after\": false,\n"
            "  \"log_level\": \"\",\n"
            "  \"log_path\": \"\"\n"
            "}");
  EXPECT_NE(text.back(), '\n');
}

// A profile must read back unchanged from both writers, and also through read_profile_value of the
// parsed compact text. The odd profile adds an empty source list, an empty exclusion string and a
// name full of characters that need escaping.
TEST(RoundTripTest, BothFormsReadBackAsTheSameProfile) {
  BackupProfile odd = full_profile();
  using namespace std::string_literals;
  // The s suffix makes a std::string that keeps the embedded NUL, which a plain string literal
  // would cut off.
  odd.name = "tab\there, nul\0, quote\" \x7f \xF0\x9F\x98\x80"s;
  odd.sources = {};
  odd.exclusions = {"", "\\\\server\\share"};
  for (const BackupProfile& profile : {full_profile(), odd, BackupProfile{}}) {
    auto from_indented = read_profile_text(to_json_indented(profile));
    ASSERT_TRUE(from_indented.ok()) << from_indented.error();
    EXPECT_EQ(*from_indented, profile);

    auto from_compact = read_profile_text(to_json(profile));
    ASSERT_TRUE(from_compact.ok()) << from_compact.error();
    EXPECT_EQ(*from_compact, profile);

    auto from_value = read_profile_value(json::parse(to_json(profile)));
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_EQ(*from_value, profile);
  }
}

// The shortest forms are exact: parsing each one gives back the identical float or double. For
// float, get<float> narrows the parsed number first.
TEST(RoundTripTest, WrittenFloatsReadBackExactly) {
  for (const float value : {100.0F / 3.0F, 0.1F, 1e-7F, 3.4e38F, 1e13F, 7.0F}) {
    EXPECT_EQ(json::parse(json_number(value)).get<float>(), value) << json_number(value);
  }
  for (const double value : {100.0 / 3.0, 0.1, 1.5e-7, 1e16, 5e-324, 123456.789}) {
    EXPECT_EQ(json::parse(json_number(value)).get<double>(), value) << json_number(value);
  }
}

// ---------------------------------------------------------------------------
// Text reader

TEST(ProfileTextReaderTest, MinimalProfileTakesDefaults) {
  // Only the five required fields are present. Every other field must take its default:
  // RestoreToDestination, no exclusions, false flags and empty log settings.
  auto profile = read_profile_text(minimal_with(""));
  ASSERT_TRUE(profile.ok()) << profile.error();
  EXPECT_EQ(profile->id, "p1");
  EXPECT_EQ(profile->name, "Docs");
  EXPECT_EQ(profile->sources, std::vector<std::string>{"C:/Docs"});
  EXPECT_EQ(profile->destination, "E:/Backup");
  EXPECT_EQ(profile->mode, SyncMode::SafeBackup);
  EXPECT_EQ(profile->missing_policy, MissingFilePolicy::RestoreToDestination);
  EXPECT_TRUE(profile->exclusions.empty());
  EXPECT_FALSE(profile->keep_versions);
  EXPECT_FALSE(profile->verify_copy);
  EXPECT_FALSE(profile->auto_eject);
  EXPECT_FALSE(profile->shutdown_after);
  EXPECT_EQ(profile->log_level, "");
  EXPECT_EQ(profile->log_path, "");
}

// The reader accepts an enumerator either as a string or as a one-member object whose value is
// null. It skips unknown keys whatever they hold, even a lone surrogate escape. Keys are
// case-sensitive, so "ID" is skipped rather than type-checked. The array form takes fields by
// position in the compact order, and elements after the fifth are optional.
TEST(ProfileTextReaderTest, AcceptedForms) {
  struct Case {
    std::string name;
    std::string text;
    BackupProfile expected;
  };
  BackupProfile minimal;
  minimal.id = "p1";
  minimal.name = "Docs";
  minimal.sources = {"C:/Docs"};
  minimal.destination = "E:/Backup";
  BackupProfile two_way = minimal;
  two_way.mode = SyncMode::TwoWaySync;
  BackupProfile policy = minimal;
  policy.missing_policy = MissingFilePolicy::DeleteFromSource;
  BackupProfile escapes = minimal;
  // These are the bytes the escapes in the "escapes decoded" case must produce, including \/
  // becoming a plain slash.
  escapes.log_path = "a\xC3\xA9\xF0\x9F\x98\x80\n/\"\\\b\f\r\t";
  BackupProfile array_form;
  array_form.id = "1";
  array_form.name = "n";
  array_form.destination = "d";
  array_form.mode = SyncMode::ExactMirror;
  BackupProfile array_full = array_form;
  array_full.missing_policy = MissingFilePolicy::DeleteFromSource;
  array_full.exclusions = {"x"};
  array_full.keep_versions = true;
  array_full.shutdown_after = true;
  array_full.log_level = "all";
  array_full.log_path = "p";

  const std::vector<Case> cases = {
      {"mode as single-member object",
       R"({"mode":{"TwoWaySync":null},"id":"p1","name":"Docs",)"
       R"("sources":["C:/Docs"],"destination":"E:/Backup"})",
       two_way},
      {"enum object with whitespace", minimal_with(R"(,"missing_policy": { "DeleteFromSource" : null } )"),
       policy},
      {"unknown keys with any value",
       minimal_with(R"(,"comment":{"a":[1,-2.5e3,{"b":null,"c":[true,false,"s\"q\u0041"]}],"d":{}},)"
                    R"("n":-0.5,"e":[],"z":"\ud800")"),
       minimal},
      {"case differs: unknown key", minimal_with(R"(,"ID":5,"Keep_versions":null)"), minimal},
      {"escapes decoded", minimal_with(R"(,"log_path":"a\u00e9\ud83d\ude00\n\/\"\\\b\f\r\t")"), escapes},
      {"whitespace everywhere", " \t\r\n" + minimal_with("") + " \n\t ", minimal},
      {"array form, five elements", R"(["1","n",[],"d","ExactMirror"])", array_form},
      {"array form, thirteen elements",
       R"(["1","n",[],"d",{"ExactMirror":null},"DeleteFromSource",["x"],true,false,false,true,"all","p"])",
       array_full},
  };
  for (const auto& c : cases) {
    auto profile = read_profile_text(c.text);
    ASSERT_TRUE(profile.ok()) << c.name << ": " << profile.error();
    EXPECT_EQ(*profile, c.expected) << c.name;
  }
}

// Each message ends with the line and the column of the last character read, and the column is 0
// before any character on a line. For "{}" the missing field is reported at column 2, the closing
// brace. A byte-order mark is not skipped, so it fails as an unexpected value at column 1.
TEST(ProfileTextReaderTest, RejectionsWithTheirPositions) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string keep_null = minimal_with(R"(,"keep_versions":null)");
  const std::vector<Case> cases = {
      // Empty text, byte-order mark, whitespace only.
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF" + minimal_with(""), "expected value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      // Not a record.
      {R"("abc")", R"(invalid type: string "abc", expected struct BackupProfile at line 1 column 5)"},
      {"5", "invalid type: integer `5`, expected struct BackupProfile at line 1 column 1"},
      {"-5", "invalid type: integer `-5`, expected struct BackupProfile at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected struct BackupProfile at line 1 column 3"},
      {"1e2", "invalid type: floating point `100.0`, expected struct BackupProfile at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected struct BackupProfile at line 1 column 4"},
      {"null", "invalid type: null, expected struct BackupProfile at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      // Required fields, found after the closing brace, in declared order.
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"1"})", "missing field `name` at line 1 column 10"},
      {R"({"name":"n","sources":[],"destination":"d"})", "missing field `id` at line 1 column 43"},
      {R"({"id":"1","name":"n","sources":[],"destination":"d"})", "missing field `mode` at line 1 column 52"},
      {"{\n  \"id\": \"1\"\n}", "missing field `name` at line 3 column 1"},
      // Duplicates: at the end of the repeated key.
      {R"({"id":"1","name":"n","name":"m"})", "duplicate field `name` at line 1 column 27"},
      {"{\n  \"id\": \"1\",\n  \"name\": \"n\",\n  \"name\": \"m\"\n}",
       "duplicate field `name` at line 4 column 8"},
      {R"({"comment":1,"comment":2,"id":"1","id":"1"})", "duplicate field `id` at line 1 column 38"},
      // Type errors, found while the members are read: they beat a missing field.
      {R"({"keep_versions":null})", "invalid type: null, expected a boolean at line 1 column 21"},
      {keep_null,
       "invalid type: null, expected a boolean at line 1 column " + std::to_string(keep_null.size() - 1)},
      {R"({"id":5})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id": [1]})", "invalid type: a sequence, expected a string at line 1 column 7"},
      {R"({"id":{}})", "invalid type: a map, expected a string at line 1 column 6"},
      {R"({"sources":"C:/"})", R"(invalid type: string "C:/", expected a sequence at line 1 column 16)"},
      {R"({"sources":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 17"},
      {R"({"verify_copy":"yes"})", R"(invalid type: string "yes", expected a boolean at line 1 column 20)"},
      {R"({"auto_eject":1.0})", "invalid type: floating point `1.0`, expected a boolean at line 1 column 17"},
      {R"({"log_level":"a\tb"})", "missing field `id` at line 1 column 20"},
      {R"({"name":"q\"\n\u0001"})", "missing field `id` at line 1 column 22"},
      {R"({"id":"x\n","name":false})",
       "invalid type: boolean `false`, expected a string at line 1 column 24"},
      {R"({"verify_copy":1,"id":5})", "invalid type: integer `1`, expected a boolean at line 1 column 16"},
      // Enumerations.
      {R"({"mode":"safebackup"})",
       "unknown variant `safebackup`, expected one of `SafeBackup`, `ExactMirror`, `TwoWaySync` at line 1 "
       "column 20"},
      {R"({"missing_policy":"Keep"})",
       "unknown variant `Keep`, expected `RestoreToDestination` or `DeleteFromSource` at line 1 column 24"},
      {R"({"mode":{"Mirror":null}})",
       "unknown variant `Mirror`, expected one of `SafeBackup`, `ExactMirror`, `TwoWaySync` at line 1 column "
       "17"},
      {R"({"mode":5})", "expected value at line 1 column 9"},
      {R"({"mode":null})", "expected value at line 1 column 9"},
      {R"({"mode":["SafeBackup"]})", "expected value at line 1 column 9"},
      {R"({"mode":{}})", "expected value at line 1 column 10"},
      {R"({"mode":{"TwoWaySync":5}})", "invalid type: integer `5`, expected unit at line 1 column 23"},
      {R"({"mode":{"TwoWaySync":null,"x":1}})", "expected value at line 1 column 26"},
      {R"({"mode":{5:null}})", "invalid type: integer `5`, expected variant identifier at line 1 column 10"},
      // Array form.
      {"[]", "invalid length 0, expected struct BackupProfile with 13 elements at line 1 column 2"},
      {R"(["1","n"])", "invalid length 2, expected struct BackupProfile with 13 elements at line 1 column 9"},
      {R"(["1","n",[],"d"])",
       "invalid length 4, expected struct BackupProfile with 13 elements at line 1 column 16"},
      {R"(["1","n",[],"d","SafeBackup","DeleteFromSource",[],false,false,false,false,"","",7])",
       "trailing characters at line 1 column 82"},
      {R"(["1","n",[],"d","SafeBackup","DeleteFromSource",[],false,false,false,false,"","",])",
       "trailing comma at line 1 column 82"},
      {R"(["1","n",[],"d","SafeBackup",])", "trailing comma at line 1 column 30"},
      {R"([1])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"(["1","n",[],"d","SafeBackup" "x"])", "expected `,` or `]` at line 1 column 30"},
      // After the record.
      {minimal_with("") + " x",
       "trailing characters at line 1 column " + std::to_string(kMinimal.size() + 3)},
      {minimal_with("") + "}", "trailing characters at line 1 column " + std::to_string(kMinimal.size() + 2)},
      {minimal_with("") + "\n\n{}", "trailing characters at line 3 column 1"},
  };
  for (const auto& c : cases) {
    auto profile = read_profile_text(c.text);
    ASSERT_FALSE(profile.ok()) << c.text;
    EXPECT_EQ(profile.error(), c.expected) << c.text;
  }
}

TEST(ProfileTextReaderTest, SyntaxErrorsWithTheirPositions) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"id")", "EOF while parsing an object at line 1 column 5"},
      {R"({"id" "1"})", "expected `:` at line 1 column 7"},
      {R"({"id":"1" "name":"n"})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id":"1",})", "trailing comma at line 1 column 11"},
      {R"({"id":"1",)", "EOF while parsing a value at line 1 column 10"},
      {R"({5:1})", "key must be a string at line 1 column 2"},
      {R"({"id":"1",5:1})", "key must be a string at line 1 column 11"},
      {R"({"id":"1)", "EOF while parsing a string at line 1 column 8"},
      {R"({"id":"1")", "EOF while parsing an object at line 1 column 9"},
      {R"({"id":)", "EOF while parsing a value at line 1 column 6"},
      {R"({"sources":["a")", "EOF while parsing a list at line 1 column 15"},
      {R"({"sources":["a" "b"]})", "expected `,` or `]` at line 1 column 17"},
      {R"({"sources":["a",]})", "trailing comma at line 1 column 17"},
      {R"({"id":"\q"})", "invalid escape at line 1 column 9"},
      {R"({"id":"\u12G4"})", "invalid escape at line 1 column 13"},
      {R"({"id":"\u12)", "EOF while parsing a string at line 1 column 11"},
      {R"({"id":"\ud800"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {R"({"id":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 13"},
      {"{\"id\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"{\"id\":\"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"id\":\"a\xFF\"}", "invalid unicode code point at line 1 column 10"},
      {"{\"id\xC3\":1}", "invalid unicode code point at line 1 column 6"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":1e})", "invalid number at line 1 column 8"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":-)", "EOF while parsing a value at line 1 column 6"},
      {R"({"id":1e400})", "number out of range at line 1 column 11"},
      {R"({"id":1e-400})", "invalid type: floating point `0.0`, expected a string at line 1 column 12"},
      {R"({"x":tru})", "expected ident at line 1 column 9"},
      {R"({"x":nul)", "EOF while parsing a value at line 1 column 8"},
      {R"({"keep_versions":fals})", "expected ident at line 1 column 22"},
      {R"({"x":@})", "expected value at line 1 column 6"},
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"x":{"a":1,}})", "trailing comma at line 1 column 13"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
      {R"({"x":[[)", "EOF while parsing a list at line 1 column 7"},
      {R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
      {R"({"x":{1:2}})", "key must be a string at line 1 column 7"},
      {"{\"x\":\"\\z\"}", "invalid escape at line 1 column 8"},
  };
  for (const auto& c : cases) {
    auto profile = read_profile_text(c.text);
    ASSERT_FALSE(profile.ok()) << c.text;
    EXPECT_EQ(profile.error(), c.expected) << c.text;
  }
}

// Values under unknown keys may nest 200000 deep. For the unclosed case the error column equals
// the text's length, because the last bracket is the last character read.
TEST(ProfileTextReaderTest, SkippedValuesMayNestWithoutLimit) {
  constexpr std::size_t kDepth = 200000;
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  auto profile = read_profile_text(minimal_with(",\"deep\":" + deep));
  EXPECT_TRUE(profile.ok()) << profile.error();

  const std::string unclosed = "{\"deep\":" + std::string(kDepth, '[');
  auto broken = read_profile_text(unclosed);
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "EOF while parsing a list at line 1 column " + std::to_string(unclosed.size()));
}

// ---------------------------------------------------------------------------
// Value reader

TEST(ProfileValueReaderTest, AcceptedForms) {
  // Extra unknown members are skipped, and the profile matches the one the text reader builds from
  // the same minimal fields.
  auto minimal = read_profile_value(json::parse(minimal_with(R"(,"comment":{"a":[1]},"n":null)")));
  ASSERT_TRUE(minimal.ok()) << minimal.error();
  EXPECT_EQ(*minimal, *read_profile_text(minimal_with("")));

  auto object_mode = read_profile_value(
      json::parse(R"({"id":"1","name":"n","sources":[],"destination":"d","mode":{"ExactMirror":null}})"));
  ASSERT_TRUE(object_mode.ok()) << object_mode.error();
  EXPECT_EQ(object_mode->mode, SyncMode::ExactMirror);

  // Six elements are enough for the array form. The flags and the remaining fields after the sixth
  // take their defaults.
  auto array_form = read_profile_value(json::parse(R"(["1","n",[],"d","TwoWaySync","DeleteFromSource"])"));
  ASSERT_TRUE(array_form.ok()) << array_form.error();
  EXPECT_EQ(array_form->mode, SyncMode::TwoWaySync);
  EXPECT_EQ(array_form->missing_policy, MissingFilePolicy::DeleteFromSource);
  EXPECT_FALSE(array_form->keep_versions);
}

// Messages from the value reader carry no positions. A type error beats a missing field:
// "sources":[true] alone reports the boolean, not the missing "id". A mode object with two keys
// fails as a map that should have a single key.
TEST(ProfileValueReaderTest, Rejections) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"("abc")", R"(invalid type: string "abc", expected struct BackupProfile)"},
      {"5", "invalid type: integer `5`, expected struct BackupProfile"},
      {"null", "invalid type: null, expected struct BackupProfile"},
      {"{}", "missing field `id`"},
      {R"({"id":"1","name":"n","sources":[],"destination":"d"})", "missing field `mode`"},
      {R"({"name":"n","sources":[],"destination":"d"})", "missing field `id`"},
      {minimal_with(R"(,"keep_versions":null)"), "invalid type: null, expected a boolean"},
      // Members are met in ascending key order, not document order.
      {R"({"verify_copy":1,"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"sources":[true],"mode":"x"})",
       "unknown variant `x`, expected one of `SafeBackup`, `ExactMirror`, `TwoWaySync`"},
      {R"({"sources":[true]})", "invalid type: boolean `true`, expected a string"},
      {R"({"exclusions":{}})", "invalid type: a map, expected a sequence"},
      {R"({"log_path":[]})", "invalid type: a sequence, expected a string"},
      {R"({"log_level":-3})", "invalid type: integer `-3`, expected a string"},
      {R"({"missing_policy":"keep"})",
       "unknown variant `keep`, expected `RestoreToDestination` or `DeleteFromSource`"},
      {R"({"mode":{"TwoWaySync":null,"SafeBackup":null}})",
       "invalid value: a map, expected map with a single key"},
      {"[]", "invalid length 0, expected struct BackupProfile with 13 elements"},
      {R"(["1","n",[],"d"])", "invalid length 4, expected struct BackupProfile with 13 elements"},
      {R"(["1",2])", "invalid type: integer `2`, expected a string"},
      {R"(["1","n",[],"d","SafeBackup","DeleteFromSource",[],false,false,false,false,"","",7])",
       "invalid length 14, expected fewer elements in array"},
      {R"(["1","n",[],"d","SafeBackup",null])", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) {
    auto profile = read_profile_value(json::parse(c.text));
    ASSERT_FALSE(profile.ok()) << c.text;
    EXPECT_EQ(profile.error(), c.expected) << c.text;
  }
}

// read_sync_mode and read_missing_policy accept a variant name as a string, or a one-key object
// whose value is null. Names are case-sensitive, and the empty string is an unknown variant.
// Anything that is not a string or an object is rejected as "expected string or map".
TEST(EnumerationReaderTest, SyncModeAndPolicy) {
  struct Case {
    std::string text;
    std::string expected;  // variant name, or the error
  };
  const std::vector<Case> modes = {
      {R"("SafeBackup")", "SafeBackup"},
      {R"("ExactMirror")", "ExactMirror"},
      {R"({"TwoWaySync":null})", "TwoWaySync"},
      {R"("safebackup")",
       "unknown variant `safebackup`, expected one of `SafeBackup`, `ExactMirror`, `TwoWaySync`"},
      {R"("")", "unknown variant ``, expected one of `SafeBackup`, `ExactMirror`, `TwoWaySync`"},
      {R"({"Two":null})", "unknown variant `Two`, expected one of `SafeBackup`, `ExactMirror`, `TwoWaySync`"},
      {R"({"TwoWaySync":1})", "invalid type: integer `1`, expected unit"},
      {R"({"TwoWaySync":{}})", "invalid type: a map, expected unit"},
      {"{}", "invalid value: a map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"-5", "invalid type: integer `-5`, expected string or map"},
      {"1.5", "invalid type: floating point `1.5`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: a sequence, expected string or map"},
  };
  for (const auto& c : modes) {
    auto mode = read_sync_mode(json::parse(c.text));
    // A success is turned into its variant name, so one expected column holds both names and
    // errors.
    EXPECT_EQ(mode.ok() ? std::string(to_string(*mode)) : mode.error(), c.expected) << c.text;
  }
  const std::vector<Case> policies = {
      {R"("RestoreToDestination")", "RestoreToDestination"},
      {R"({"DeleteFromSource":null})", "DeleteFromSource"},
      {R"("SafeBackup")",
       "unknown variant `SafeBackup`, expected `RestoreToDestination` or `DeleteFromSource`"},
      {"false", "invalid type: boolean `false`, expected string or map"},
  };
  for (const auto& c : policies) {
    auto policy = read_missing_policy(json::parse(c.text));
    EXPECT_EQ(policy.ok() ? std::string(to_string(*policy)) : policy.error(), c.expected) << c.text;
  }
}

TEST(DescribeUnexpectedTest, NamesTheFoundValue) {
  struct Case {
    json value;
    std::string expected;
  };
  std::vector<Case> cases;
  cases.push_back({json("text"), R"(string "text")"});
  cases.push_back({json("a\"b\\c\n\t\r"), R"(string "a\"b\\c\n\t\r")"});
  cases.push_back({json(std::string("\0\x01\x7f", 3)), R"(string "\0\u{1}\u{7f}")"});
  cases.push_back({json("\xC2\x85\xC3\xA9"), "string \"\\u{85}\xC3\xA9\""});
  cases.push_back({json(std::uint64_t{5}), "integer `5`"});
  cases.push_back({json(std::int64_t{-5}), "integer `-5`"});
  cases.push_back({json(1.5), "floating point `1.5`"});
  cases.push_back({json(2.0), "floating point `2.0`"});
  cases.push_back({json(1e300), "floating point `1e300`"});
  cases.push_back({json(std::nan("")), "floating point `NaN`"});
  cases.push_back({json(true), "boolean `true`"});
  cases.push_back({json(false), "boolean `false`"});
  cases.push_back({json(nullptr), "null"});
  cases.push_back({json::array({1}), "a sequence"});
  cases.push_back({json::object(), "a map"});
  for (const auto& c : cases) EXPECT_EQ(describe_unexpected(c.value), c.expected) << c.expected;
}

}  // namespace
}  // namespace kova::models
