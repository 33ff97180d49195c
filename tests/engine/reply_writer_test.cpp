// The compact writer against the plain one it replaced: that one escaped byte
// by byte and built each item, each list and each key as a text of its own.
// The replies must stay the same byte for byte, so every plan the planners
// make here, from trees whose names hold quotes, backslashes, control
// characters and bytes that are not UTF-8, and every other record, is written
// by both and compared.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/models_json.h"
#include "engine/multi_source.h"
#include "engine/planner.h"
#include "engine/preview_reply.h"
#include "platform/paths.h"
#include "support/plan_testing.h"
#include "support/run_harness.h"
#include "support/temp_tree.h"

namespace kova::models {
namespace {

using kova::testing::joined;
using kova::testing::kWindows;
using kova::testing::native;
using kova::testing::TempTree;
using namespace kova::testing::plan_modes;

// ------------------------------------------------ the plain writer, as it was

void reference_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          out += "\\u00";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0x0F]);
        } else {
          out.push_back(c);
        }
      }
    }
  }
}

std::string reference_string(std::string_view text) {
  std::string out = "\"";
  reference_escaped(out, platform::is_valid_utf8(text) ? std::string(text) : platform::lossy_utf8(text));
  out.push_back('"');
  return out;
}

// Members as texts, joined at the end.
class ReferenceObject {
 public:
  ReferenceObject& text(std::string_view key, std::string_view value) { return raw(key, reference_string(value)); }
  ReferenceObject& optional_text(std::string_view key, const std::optional<std::string>& value) {
    return raw(key, value ? reference_string(*value) : std::string("null"));
  }
  ReferenceObject& u64(std::string_view key, std::uint64_t value) { return raw(key, std::to_string(value)); }
  ReferenceObject& boolean(std::string_view key, bool value) { return raw(key, value ? "true" : "false"); }
  ReferenceObject& texts(std::string_view key, const std::vector<std::string>& values) {
    std::string list = "[";
    for (std::size_t i = 0; i < values.size(); ++i) list += (i == 0 ? "" : ",") + reference_string(values[i]);
    return raw(key, list + "]");
  }
  ReferenceObject& raw(std::string_view key, const std::string& value) {
    members_.push_back(reference_string(key) + ":" + value);
    return *this;
  }
  std::string str() const {
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) out += (i == 0 ? "" : ",") + members_[i];
    return out + "}";
  }

 private:
  std::vector<std::string> members_;
};

template <typename Record, typename Write>
std::string reference_list(const std::vector<Record>& records, Write write) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) out += (i == 0 ? "" : ",") + write(records[i]);
  return out + "]";
}

std::string reference(const PlannedItem& item) {
  return ReferenceObject()
      .text("relative_path", item.relative_path)
      .optional_text("source_path", item.source_path)
      .optional_text("dest_path", item.dest_path)
      .text("action", to_string(item.action))
      .u64("size_bytes", item.size_bytes)
      .text("reason", item.reason)
      .str();
}

std::string reference(const SyncPreview& preview) {
  return ReferenceObject()
      .raw("items", reference_list(preview.items, [](const PlannedItem& item) { return reference(item); }))
      .u64("total_files_to_copy", preview.total_files_to_copy)
      .u64("total_bytes_to_copy", preview.total_bytes_to_copy)
      .u64("total_files_to_delete", preview.total_files_to_delete)
      .u64("total_bytes_to_delete", preview.total_bytes_to_delete)
      .str();
}

std::string reference(const TreeNode& node) {
  ReferenceObject object;
  object.text("name", node.name)
      .text("path", node.path)
      .boolean("is_dir", node.is_dir)
      .u64("size", node.size)
      .text("formatted_size", node.formatted_size);
  if (!node.children) return object.raw("children", "null").str();
  return object.raw("children", reference_list(*node.children, [](const TreeNode& child) { return reference(child); }))
      .str();
}

// ------------------------------------------------ texts that test the escapes

// Every byte from 0 to 255 once, then runs that end in an escape, and
// sequences that are not UTF-8 (a lone continuation byte, a cut lead byte, an
// encoded surrogate, an overlong form) among valid ones.
std::vector<std::string> hostile_texts() {
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));
  std::vector<std::string> texts = {
      "",
      "plain/ascii name.txt",
      every_byte,
      std::string("nul\0inside", 10),
      "quote\"back\\slash\"\\",
      "controls \x01\x07\b\t\n\x0B\f\r\x1B\x1F end",
      "\x7F del stays",
      "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
      "lone \x80 continuation",
      "cut lead \xC3",
      "surrogate \xED\xA0\x80 encoded",
      "overlong \xC0\xAF slash",
      "\xFF\xFE",
      "mixed \xFF\t\"\xC3\xA9\\",
      std::string(5000, 'x') + "\n" + std::string(70000, 'y'),
  };
  // Texts are looked at eight bytes at a time: each kind of byte that needs
  // a look, at every place within and across those words.
  for (const std::string special : {"\x01", "\"", "\\", "\x1F", "\x80", "\xC3\xA9", "\x7F "}) {
    for (std::size_t at = 0; at <= 17; ++at) {
      texts.push_back(std::string(at, 'a') + special + std::string(20 - at, 'b'));
    }
  }
  return texts;
}

// Makes a name of the text usable in a folder: no '/' and no NUL, never "."
// or "..", and never empty. Windows also keeps the control characters and
// < > : " \ | ? * out of names and drops a final dot or space, so those become
// '_' there; the escapes of such texts are written by the hand-made items.
std::string as_name(std::string text, std::size_t index) {
  constexpr std::string_view kForbiddenOnWindows = "<>:\"\\|?*";
  for (char& c : text) {
    const bool forbidden_on_windows =
        static_cast<unsigned char>(c) < 0x20 || kForbiddenOnWindows.find(c) != std::string_view::npos;
    if (c == '/' || c == '\0' || (kWindows && forbidden_on_windows)) c = '_';
  }
  // Wine keeps names in the Linux file system's UTF-8, which has no form for
  // a lone UTF-16 surrogate, so it refuses such a name that Windows takes;
  // there the surrogate's three bytes become '_'. A listed name with a lone
  // surrogate is covered by WindowsListing.KindsFromTheAttributeWordAndTheReparseTag.
  if (kova::testing::running_under_wine()) {
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
      if (text[i] == '\xED' && static_cast<unsigned char>(text[i + 1]) >= 0xA0) text.replace(i, 3, "___");
    }
  }
  if (text.size() > 200) text.resize(200);
  if (kWindows && !text.empty() && (text.back() == '.' || text.back() == ' ')) text.back() = '_';
  return "n" + std::to_string(index) + "_" + text;
}

// A source and a destination that give items of every kind in every mode,
// with hostile names in both trees.
struct HostileTrees {
  TempTree tree;
  HostileTrees() {
    const auto texts = hostile_texts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string name = as_name(texts[i], i);
      tree.file("src/" + name, "source " + std::to_string(i));
      tree.file("src/folder " + std::to_string(i) + "/" + name + "/inner.txt", "inner");
      if (i % 3 == 0) tree.file("dst/" + name, "a destination of another size");
      if (i % 3 == 1) {
        tree.file("dst/" + name, "source " + std::to_string(i));
        tree.set_mtime("dst/" + name, 1000000000);
      }
      tree.file("dst/orphan " + name, "orphan");
      tree.dir("dst/orphan folder " + std::to_string(i) + "/" + name);
    }
  }
};

// ------------------------------------------------ the comparisons

TEST(ReplyWriter, PlansOfEveryModeAreWrittenAsBefore) {
  const HostileTrees trees;
  const std::string src = trees.tree.text("src");
  const std::string dst = trees.tree.text("dst");
  const struct {
    SyncMode mode;
    MissingFilePolicy policy;
  } modes[] = {{kSafe, kRestore}, {kMirror, kRestore}, {kTwoWay, kRestore}, {kTwoWay, kDeleteSource}};
  std::size_t items = 0;
  for (const auto& m : modes) {
    SCOPED_TRACE(std::string(to_string(m.mode)) + " " + to_string(m.policy));
    for (const std::string& destination : {dst, trees.tree.text("missing")}) {
      const SyncPreview plan = sync_engine::generate_preview_with_exclusions(src, destination, m.mode, m.policy, {});
      items += plan.items.size();
      EXPECT_EQ(to_json(plan), reference(plan));
    }
    const SyncPreview profile_plan = sync_engine::generate_multi_source_preview(
        {src, trees.tree.text("src/" + as_name(hostile_texts()[4], 4)), joined(src, "folder 2")}, dst, m.mode,
        m.policy, {});
    items += profile_plan.items.size();
    EXPECT_EQ(to_json(profile_plan), reference(profile_plan));
  }
  EXPECT_GT(items, 500U);  // the trees did give plans to compare
}

TEST(ReplyWriter, HandMadeItemsWithEveryTextInEveryField) {
  const auto texts = hostile_texts();
  SyncPreview plan;
  const ActionKind actions[] = {ActionKind::CopyNew, ActionKind::UpdateModified, ActionKind::DeleteTarget,
                                ActionKind::DeleteSource, ActionKind::SkipIdentical};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& other = texts[(i + 3) % texts.size()];
    plan.items.push_back({texts[i], other, texts[i], actions[i % 5], i * 1000003, other});
    plan.items.push_back({other, std::nullopt, texts[i], actions[(i + 1) % 5], UINT64_MAX - i, texts[i]});
    plan.items.push_back({texts[i], texts[i], std::nullopt, actions[(i + 2) % 5], 0, ""});
  }
  plan.total_files_to_copy = 3;
  plan.total_bytes_to_copy = UINT64_MAX;
  plan.total_bytes_to_delete = 12345678901234567890ULL;
  EXPECT_EQ(to_json(plan), reference(plan));
  EXPECT_EQ(to_json(plan.items), reference_list(plan.items, [](const PlannedItem& item) { return reference(item); }));
  EXPECT_EQ(to_json(SyncPreview{}), reference(SyncPreview{}));
  // The estimate it reserves from is never short for texts without escapes.
  SyncPreview plain;
  plain.items.push_back({"a", "/src/a", "/dst/a", ActionKind::UpdateModified, UINT64_MAX, "File size modified (1 vs 2)"});
  plain.items.push_back({"b", std::nullopt, std::nullopt, ActionKind::CopyNew, 0, ""});
  plain.total_bytes_to_copy = UINT64_MAX;
  EXPECT_GE(json_size_estimate(plain), to_json(plain).size());
}

TEST(ReplyWriter, EveryOtherRecordIsWrittenAsBefore) {
  for (const std::string& text : hostile_texts()) {
    const std::string other = text + "\x01";
    BackupProgress progress{text, 1, 2, 3, 4, 33.333332F, 1.5, true, other};
    EXPECT_EQ(to_json(progress), ReferenceObject()
                                     .text("current_file", text)
                                     .u64("files_completed", 1)
                                     .u64("total_files", 2)
                                     .u64("bytes_completed", 3)
                                     .u64("total_bytes", 4)
                                     .raw("percent", "33.333332")
                                     .raw("speed_mb_s", "1.5")
                                     .boolean("is_finished", true)
                                     .text("message", other)
                                     .str());
    BackupSummary summary{false, 1, 2, 3, {text, other, ""}, 2.0, text};
    EXPECT_EQ(to_json(summary), ReferenceObject()
                                    .boolean("success", false)
                                    .u64("files_copied", 1)
                                    .u64("files_deleted", 2)
                                    .u64("bytes_transferred", 3)
                                    .texts("errors", {text, other, ""})
                                    .raw("elapsed_seconds", "2.0")
                                    .text("log_path", text)
                                    .str());
    const TreeNode leaf{text, other, false, 7, "7 B", std::nullopt};
    const TreeNode empty{other, text, true, 0, "0 B", std::vector<TreeNode>{}};
    const std::vector<TreeNode> listing = {TreeNode{text, text, true, 9, "9 B", std::vector<TreeNode>{leaf, empty}}, leaf};
    EXPECT_EQ(to_json(listing), reference_list(listing, [](const TreeNode& node) { return reference(node); }));
    EXPECT_EQ(to_json(PathStats{5, 6, text}),
              ReferenceObject().u64("total_files", 5).u64("total_bytes", 6).text("formatted_bytes", text).str());
    const std::vector<DriveInfo> drives = {{text, other, 10, 5, true, text, other}, {other, text, 0, 0, false, "", ""}};
    EXPECT_EQ(to_json(drives), reference_list(drives, [](const DriveInfo& d) {
                return ReferenceObject()
                    .text("name", d.name)
                    .text("mount_point", d.mount_point)
                    .u64("total_bytes", d.total_bytes)
                    .u64("available_bytes", d.available_bytes)
                    .boolean("is_removable", d.is_removable)
                    .text("formatted_total", d.formatted_total)
                    .text("formatted_available", d.formatted_available)
                    .str();
              }));
    const std::vector<CommonFolder> folders = {{text, other, true}};
    EXPECT_EQ(to_json(folders), reference_list(folders, [](const CommonFolder& f) {
                return ReferenceObject().text("name", f.name).text("path", f.path).boolean("exists", f.exists).str();
              }));
    const BackupProfile profile{text, other, {text, other}, text, kTwoWay, kDeleteSource, {other}, true, false, true,
                                false, text, other};
    EXPECT_EQ(to_json(profile), ReferenceObject()
                                    .text("id", text)
                                    .text("name", other)
                                    .texts("sources", {text, other})
                                    .text("destination", text)
                                    .text("mode", "TwoWaySync")
                                    .text("missing_policy", "DeleteFromSource")
                                    .texts("exclusions", {other})
                                    .boolean("keep_versions", true)
                                    .boolean("verify_copy", false)
                                    .boolean("auto_eject", true)
                                    .boolean("shutdown_after", false)
                                    .text("log_level", text)
                                    .text("log_path", other)
                                    .str());
    EXPECT_EQ(json_string(text), reference_string(text));
  }
}

// ------------------------------------------------ replies written from the decisions

// A dry run's reply is written from the plan's decisions, never from a plan
// made whole; it must be the whole plan's text, whichever number of threads
// wrote it. Returns how many items the plan held.
std::size_t expect_reply_of_plan(const std::string& src, const std::string& dst, SyncMode mode,
                                 MissingFilePolicy policy, const std::vector<std::string>& exclusions,
                                 unsigned plan_threads) {
  sync_engine::PlanOptions options;
  options.report_path = platform::join_path(dst, "backup_report.txt");
  options.threads = plan_threads;
  const SyncPreview whole = sync_engine::generate_preview_with_exclusions(src, dst, mode, policy, exclusions, options);
  const std::string expected = to_json(whole);
  const sync_engine::DecidedPlan decided = sync_engine::decide_plan(src, dst, mode, policy, exclusions, options);
  EXPECT_EQ(decided.item_count(), whole.items.size());
  EXPECT_EQ(decided.frame().problems, whole.problems);
  for (const unsigned threads : {1U, 3U, 8U}) {
    SCOPED_TRACE("writing threads " + std::to_string(threads));
    EXPECT_EQ(sync_engine::preview_reply_text(decided, threads), expected);
  }
  return whole.items.size();
}

std::size_t expect_reply_of_job(const std::vector<std::string>& sources, const std::string& dst, SyncMode mode,
                                MissingFilePolicy policy, const std::vector<std::string>& exclusions) {
  sync_engine::PlanOptions options;
  options.report_path = platform::join_path(dst, "backup_report.txt");
  const SyncPreview whole =
      sync_engine::generate_multi_source_preview(sources, dst, mode, policy, exclusions, options);
  const std::string expected = to_json(whole);
  const sync_engine::DecidedJob decided =
      sync_engine::decide_multi_source(sources, dst, mode, policy, exclusions, options);
  EXPECT_EQ(decided.frame.problems, whole.problems);
  EXPECT_EQ(decided.frame.roots, whole.roots);
  for (const unsigned threads : {1U, 4U}) {
    SCOPED_TRACE("writing threads " + std::to_string(threads));
    EXPECT_EQ(sync_engine::preview_reply_text(decided, threads), expected);
  }
  return whole.items.size();
}

constexpr struct {
  SyncMode mode;
  MissingFilePolicy policy;
} kEveryMode[] = {{kSafe, kRestore}, {kMirror, kRestore}, {kTwoWay, kRestore}, {kTwoWay, kDeleteSource}};

TEST(ReplyWriter, ReplyFromDecisionsIsThePlansTextInEveryMode) {
  const HostileTrees trees;
  const std::string src = trees.tree.text("src");
  const std::string dst = trees.tree.text("dst");
  // Excluded on one side or both, by name and by folder.
  const std::vector<std::string> exclusions = {"*.txt", "orphan n1*", "folder 3/*"};
  std::size_t items = 0;
  for (const auto& m : kEveryMode) {
    for (const unsigned plan_threads : {1U, 8U}) {
      SCOPED_TRACE(std::string(to_string(m.mode)) + " " + to_string(m.policy) + ", planning threads " +
                   std::to_string(plan_threads));
      items += expect_reply_of_plan(src, dst, m.mode, m.policy, {}, plan_threads);
      items += expect_reply_of_plan(src, dst, m.mode, m.policy, exclusions, plan_threads);
      items += expect_reply_of_plan(src, trees.tree.text("missing"), m.mode, m.policy, {}, plan_threads);
      // Nothing to do: no items, the totals alone.
      EXPECT_EQ(expect_reply_of_plan(src, src, m.mode, m.policy, {}, plan_threads), 0U);
      // An empty source: what the guards against emptying a tree leave.
      items += expect_reply_of_plan(trees.tree.text("missing"), dst, m.mode, m.policy, {}, plan_threads);
    }
  }
  EXPECT_GT(items, 5000U);
}

// Names that differ only in Unicode normalisation are one entry, written on
// each side under that side's spelling; a root that ends in a separator; a
// folder where the other side has a file.
TEST(ReplyWriter, ReplyFromDecisionsKeepsEachSidesSpelling) {
  TempTree t;
  t.file("src/Caf\xC3\xA9/n\xC3\xA4me.txt", "composed, longer");
  t.file("dst/Cafe\xCC\x81/na\xCC\x88me.txt", "decomposed");
  // Windows keeps the quotation mark out of names.
  t.file(kWindows ? "src/quote 'a'.txt" : "src/quote \"a\" and \\ backslash.txt", "q");
  t.file("dst/was a file", "file");
  t.file("src/was a file/now a folder.txt", "x");
  t.file("dst/kind/inner.txt", "folder in the backup");
  t.file("src/kind", "a file in the source");
  t.dir("dst/orphan/deeper/deepest");
  t.file("dst/.kova_tmp_left", "a temporary copy");
  std::size_t items = 0;
  for (const auto& m : kEveryMode) {
    SCOPED_TRACE(std::string(to_string(m.mode)) + " " + to_string(m.policy));
    for (const std::string& src : {t.text("src"), t.text("src") + platform::native_separator()}) {
      items += expect_reply_of_plan(src, t.text("dst"), m.mode, m.policy, {}, 1);
      items += expect_reply_of_plan(src, t.text("dst") + platform::native_separator(), m.mode, m.policy, {}, 3);
    }
  }
  EXPECT_GT(items, 40U);
}

// A file in the source where the destination has a folder. The copy that
// takes the folder's place is planned among the folders to remove, after the
// folder's content; it is left out, named and no longer counted where the
// folder must stay; under two-way sync the last sync's record tells which
// side wins. The reply says what the plan says, item for item, whichever
// slices the key set was cut into.
TEST(ReplyWriter, ReplyFromDecisionsPlacesAFileThatTakesAFoldersPlace) {
  const std::string orphan_file = "Orphan file in destination (Exact Mirror): ";
  const std::string orphan_folder = "Orphan directory in destination (Exact Mirror): ";
  const std::string file_replaces = "A folder in the destination where the source has a file: replacing it by the file: ";
  const std::string folder_replaces =
      "A file in the source where the destination has a folder: replacing it by the folder: ";
  const std::string in_folder = "In a folder that became a file in the source: deleting it from the destination: ";
  const std::string folder_in_folder =
      "A folder in a folder that became a file in the source: removing it from the destination: ";
  using Files = std::vector<std::pair<const char*, const char*>>;  // a null content makes a folder
  const Files swap = {{"src/keep.txt", "k"}, {"dst/keep.txt", "k"}, {"src/X", "12345"}, {"src/X.txt", "abc"},
                      {"dst/X/a.txt", "aa"}, {"dst/X/sub/b.txt", "bbb"}, {"dst/zz", nullptr}};
  Files swap_with_excluded = swap;
  swap_with_excluded.push_back({"dst/X/notes.tmp", "excluded"});
  const struct {
    const char* name;
    SyncMode mode;
    Files synced;          // under two-way sync: the source's files at the last sync
    const char* removed;   // taken away after that sync
    Files files;           // written then
    std::vector<std::string> exclusions;
    std::vector<std::string> planned;  // the plan's items, in order, as "reason: key"
    std::size_t problems;
  } cases[] = {
      {"mirror",
       kMirror,
       {},
       nullptr,
       swap,
       {},
       {"New file to back up: X.txt", orphan_file + native("X/a.txt"), orphan_file + native("X/sub/b.txt"),
        orphan_folder + native("X/sub"), orphan_folder + "zz", file_replaces + "X"},
       0},
      {"mirror, the folder holds an excluded entry",
       kMirror,
       {},
       nullptr,
       swap_with_excluded,
       {"*.tmp"},
       {"New file to back up: X.txt", orphan_file + native("X/a.txt"), orphan_file + native("X/sub/b.txt"),
        orphan_folder + native("X/sub"), orphan_folder + "zz"},
       1},
      {"mirror that would delete every file of the destination",
       kMirror,
       {},
       nullptr,
       {{"src/X", "12345"}, {"dst/X/a.txt", "aa"}, {"dst/X/sub/b.txt", "bbb"}},
       {},
       {},
       1},
      {"two-way, the source made it a file",
       kTwoWay,
       {{"src/X/a.txt", "as synced"}, {"src/X/sub/b.txt", "as synced"}},
       "src/X",
       {{"src/X", "now a file"}},
       {},
       {in_folder + native("X/a.txt"), in_folder + native("X/sub/b.txt"), folder_in_folder + native("X/sub"),
        file_replaces + "X"},
       0},
      {"two-way, the destination made it a folder",
       kTwoWay,
       {{"src/X", "as synced"}},
       "dst/X",
       {{"dst/X/new.txt", "new in the folder"}},
       {},
       {folder_replaces + "X", "New file in destination: copying to source: " + native("X/new.txt")},
       0},
      {"two-way, both changed",
       kTwoWay,
       {{"src/X/a.txt", "as synced"}},
       "src/X",
       {{"src/X", "now a file"}, {"dst/X/a.txt", "edited in the destination"}},
       {},
       {},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    const std::string src = t.text("src");
    const std::string dst = t.text("dst");
    sync_engine::PlanOptions options;
    options.report_path = platform::join_path(dst, "backup_report.txt");
    if (!c.synced.empty()) {
      // A file both sides keep, so that no run deletes every file of a side.
      for (const char* both : {"src/other.txt", "dst/other.txt"}) {
        t.file(both, "other");
        t.set_mtime(both, 1'700'000'000);
      }
      for (const auto& [path, content] : c.synced) t.file(path, content);
      kova::testing::Harness harness;
      harness.options.log_path = *options.report_path;
      ASSERT_TRUE(harness.run(sync_engine::generate_preview_with_exclusions(src, dst, c.mode, kRestore, {}, options))
                      .success);
      std::filesystem::remove_all(t.path(c.removed));
    }
    // The job's sub-folder of its destination holds what the destination does.
    for (const auto& [path, content] : c.files) {
      const std::string_view slashed(path);
      for (const std::string& place : {std::string(slashed), slashed.starts_with("dst/")
                                                                  ? "job/src/" + std::string(slashed.substr(4))
                                                                  : std::string()}) {
        if (place.empty()) continue;
        if (content == nullptr) {
          t.dir(place);
        } else {
          t.file(place, content);
          if (c.synced.empty()) t.set_mtime(place, 1'700'000'000);
        }
      }
    }
    const SyncPreview whole = sync_engine::generate_preview_with_exclusions(src, dst, c.mode, kRestore,
                                                                            c.exclusions, options);
    std::vector<std::string> planned;
    for (const PlannedItem& item : whole.items) planned.push_back(item.reason + ": " + item.relative_path);
    EXPECT_EQ(planned, c.planned);
    EXPECT_EQ(whole.problems.size(), c.problems);
    for (const unsigned plan_threads : {1U, 8U}) {
      SCOPED_TRACE("planning threads " + std::to_string(plan_threads));
      expect_reply_of_plan(src, dst, c.mode, kRestore, c.exclusions, plan_threads);
    }
    if (c.synced.empty()) {
      EXPECT_EQ(expect_reply_of_job({src}, t.text("job"), c.mode, kRestore, c.exclusions), c.planned.size());
    }
  }
}

// A job: source folders and single files, two files of one name (the first
// that needs copying is kept), a source that is missing, one on a place the
// backup keeps, and a source planned inside another's sub-folder of the
// destination (the commands refuse it; the planner leaves out what an earlier
// root planned there already).
TEST(ReplyWriter, ReplyOfAJobIsThePlansText) {
  const HostileTrees trees;
  TempTree t;
  t.file("p/docs/a.txt", "a");
  t.file("p/docs/sub/b.txt", "b");
  t.file("p/one/report.pdf", "first");
  t.file("p/two/report.pdf", "second, longer");
  t.file("p/_KovaVersions/x.txt", "x");
  t.file("dst/docs/old.txt", "orphan");
  t.dir("dst/docs/old folder/inner");
  t.file("dst/docs/sub/b.txt", "changed b");
  t.file("t/B/sub/shared.txt", "from B");
  t.file("dst/B/sub/only in the backup.txt", "backup");
  t.file("dst/sub/shared.txt", "lands where B's copy lands");
  const std::vector<std::string> sources = {
      t.text("p/docs"),
      t.text("p/one/report.pdf"),
      t.text("p/two/report.pdf"),
      t.text("p/missing"),
      t.text("p/_KovaVersions"),
      trees.tree.text("src"),
      trees.tree.text("src/" + as_name(hostile_texts()[7], 7)),
      t.text("t/B"),
      t.text("dst/B/sub"),
  };
  std::size_t items = 0;
  for (const auto& m : kEveryMode) {
    SCOPED_TRACE(std::string(to_string(m.mode)) + " " + to_string(m.policy));
    items += expect_reply_of_job(sources, t.text("dst"), m.mode, m.policy, {});
    items += expect_reply_of_job(sources, t.text("dst"), m.mode, m.policy, {"*.pdf", "sub/*"});
    items += expect_reply_of_job({t.text("p/one/report.pdf"), t.text("p/two/report.pdf")}, t.text("dst"), m.mode,
                                 m.policy, {});
    EXPECT_EQ(expect_reply_of_job({t.text("p/missing")}, t.text("dst"), m.mode, m.policy, {}), 0U);
  }
  EXPECT_GT(items, 2000U);
}

// An item that an earlier root planned already is left out of the reply
// just as it is left out of the plan.
TEST(ReplyWriter, ItemsAnEarlierRootPlannedAreLeftOutOfTheReply) {
  TempTree t;
  // B's new file goes to dst/B/sub/shared.txt; the second root, dst/B/sub,
  // would copy its sub-folder's shared.txt back to the same place.
  t.file("t/B/sub/shared.txt", "from B");
  t.file("dst/B/sub/only here.txt", "x");
  t.file("dst/sub/shared.txt", "from the second root's sub-folder");
  sync_engine::PlanOptions options;
  const std::vector<std::string> sources = {t.text("t/B"), t.text("dst/B/sub")};
  const sync_engine::DecidedJob job =
      sync_engine::decide_multi_source(sources, t.text("dst"), kTwoWay, kRestore, {}, options);
  std::size_t dropped = 0;
  for (const auto& part : job.parts) dropped += part.dropped.size();
  // On Windows a root is written with '/' and the destination below it with
  // '\', so the two places' texts differ there and nothing is left out; the
  // reply must match the plan all the same.
  if (!kWindows) {
    EXPECT_GT(dropped, 0U);
  }
  EXPECT_EQ(sync_engine::preview_reply_text(job, 2),
            to_json(sync_engine::generate_multi_source_preview(sources, t.text("dst"), kTwoWay, kRestore, {}, options)));
}

}  // namespace
}  // namespace kova::models
