// Profile files: where a save lands, the sanitised default name, custom
// paths, replacing a file atomically, and reading one back with the reader's
// own messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "commands/profile_names.h"
#include "platform/paths.h"
#include "support/system_error_text.h"
#include "support/temp_tree.h"

namespace kova::commands {
namespace {

using nlohmann::json;
using platform::ErrorKind;
using testing::CommandFixture;
using testing::is_system_message;
using testing::joined;
using testing::ScopedWorkingFolder;
using testing::TempTree;

json sample_profile(const std::string& name) {
  return {{"id", "42"},
          {"name", name},
          {"sources", {"/home/u/Docs", "C:\\odd \"quoted\""}},
          {"destination", "/mnt/backup"},
          {"mode", "TwoWaySync"},
          {"missing_policy", "DeleteFromSource"},
          {"exclusions", json::array()},
          {"keep_versions", true},
          {"verify_copy", false},
          {"auto_eject", true},
          {"shutdown_after", false},
          {"log_level", "full_audit"},
          {"log_path", ""}};
}

// Names of the files in a folder, hidden temporaries included.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(testing::utf8_of(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

class ProfileFiles : public CommandFixture {
 protected:
  std::string p(std::string_view relative) const { return tree_.text(relative); }
  TempTree tree_;
};

TEST(SanitizeProfileName, KeepsLettersAndDigitsOfEveryScript) {
  const struct {
    const char* name;
    const char* expected;
  } rows[] = {
      {"Daily: C/D", "Daily__C_D"},
      {"Резервная копия", "Резервная_копия"},
      {"バックアップ 1", "バックアップ_1"},
      {"!!!", "___"},
      {"", ""},
      {"a.b\\c", "a_b_c"},
      {"x_y-z", "x_y-z"},
      {"\xE2\x85\xAB\xC2\xBD\xD9\xA3",
       "\xE2\x85\xAB\xC2\xBD\xD9\xA3"},  // Nl (XII), No (1/2), Nd (Arabic-Indic 3)
      {"tab\there", "tab_here"},
      {"emoji\xF0\x9F\x98\x80", "emoji_"},  // one character, one '_'
  };
  for (const auto& row : rows) EXPECT_EQ(sanitize_profile_name(row.name), row.expected) << row.name;
}

TEST_F(ProfileFiles, DefaultLocationIsTheProfilesFolderOfTheWorkingFolder) {
  const ScopedWorkingFolder in(tree_.root());
  const std::string cwd = testing::utf8_of(std::filesystem::current_path());
  const auto saved = call("save_profile_file", {{"profile", sample_profile("Daily: C/D")}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value, joined(cwd, "profiles/Daily__C_D.kovajob"));

  const std::string text = tree_.read("profiles/Daily__C_D.kovajob");
  EXPECT_EQ(text.rfind("{\n  \"id\": \"42\",\n  \"name\": \"Daily: C/D\",\n  \"sources\": [\n    ", 0), 0U)
      << text;
  EXPECT_NE(text.find("\"exclusions\": [],"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // Only the profile itself: no temporary file stays behind.
  EXPECT_EQ(names_in(tree_.path("profiles")), std::vector<std::string>{"Daily__C_D.kovajob"});

  const auto other_scripts = call("save_profile_file", {{"profile", sample_profile("Резервная копия")}});
  EXPECT_EQ(other_scripts.value, joined(cwd, "profiles/Резервная_копия.kovajob"));
  const auto empty_name =
      call("save_profile_file", {{"profile", sample_profile("")}, {"customPath", nullptr}});
  EXPECT_EQ(empty_name.value, joined(cwd, "profiles/.kovajob"));
}

// "Photos: daily" and "Photos? daily" were written to one file, the second
// silently replacing the first. A file holding another name's profile (or
// anything that is not a profile) is now never replaced: the next free
// "{name} (n)" is taken, and a name finds its own file again.
TEST_F(ProfileFiles, NamesThatSanitiseAlikeKeepFilesOfTheirOwn) {
  const ScopedWorkingFolder in(tree_.root());
  tree_.file("profiles/Notes.kovajob", "not a profile at all");
  const std::string profiles = joined(testing::utf8_of(std::filesystem::current_path()), "profiles");
  const struct {
    std::string name;
    std::string file;
  } saves[] = {
      {"Photos: daily", "Photos__daily.kovajob"},
      {"Photos? daily", "Photos__daily (2).kovajob"},
      {"Photos: daily", "Photos__daily.kovajob"},  // its own file again
      {"Photos/ daily", "Photos__daily (3).kovajob"},
      {"Photos? daily", "Photos__daily (2).kovajob"},
      {"Notes", "Notes (2).kovajob"},
  };
  int id = 0;
  for (const auto& save : saves) {
    auto profile = sample_profile(save.name);
    profile["id"] = std::to_string(++id);
    const auto saved = call("save_profile_file", {{"profile", profile}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    EXPECT_EQ(saved.value, joined(profiles, save.file)) << save.name;
  }
  EXPECT_EQ(names_in(tree_.path("profiles")),
            (std::vector<std::string>{"Notes (2).kovajob", "Notes.kovajob", "Photos__daily (2).kovajob",
                                      "Photos__daily (3).kovajob", "Photos__daily.kovajob"}));
  EXPECT_EQ(tree_.read("profiles/Notes.kovajob"), "not a profile at all");
  const struct {
    const char* file;
    const char* name;
    const char* id;
  } kept[] = {{"Photos__daily.kovajob", "Photos: daily", "3"},
              {"Photos__daily (2).kovajob", "Photos? daily", "5"},
              {"Photos__daily (3).kovajob", "Photos/ daily", "4"}};
  for (const auto& file : kept) {
    const auto loaded = call("load_profile_file", {{"filePath", joined(profiles, file.file)}});
    EXPECT_EQ(loaded.value["name"], file.name) << file.file;
    EXPECT_EQ(loaded.value["id"], file.id) << file.file;
  }
}

// A 100-character name in a script of three bytes a character failed with
// "File name too long". The file name is now shortened to the folder's limit
// as the file system counts it (bytes on Linux, UTF-16 units on Windows) at a
// character boundary; two long names alike at the start still get a file
// each.
TEST_F(ProfileFiles, LongNamesAreShortenedToFit) {
  const ScopedWorkingFolder in(tree_.root());
  const std::string letter = "\xE5\x86\x99";  // one CJK character: 3 bytes, 1 UTF-16 unit
  std::string long_name;
  for (int i = 0; i < 300; ++i) long_name += letter;
  const std::string other_name = long_name.substr(0, long_name.size() - 3) + "\xE7\x9C\x9F";
  // The file name of a save, once the profile reads back whole from it.
  const auto save = [&](const std::string& name) -> std::string {
    const auto saved = call("save_profile_file", {{"profile", sample_profile(name)}});
    EXPECT_TRUE(saved.ok) << saved.value.dump();
    if (!saved.ok) return {};
    const auto loaded = call("load_profile_file", {{"filePath", saved.value}});
    EXPECT_EQ(loaded.value["name"], name);
    return testing::utf8_of(testing::path_from_utf8(saved.value.get<std::string>()).filename());
  };
  // ".kovajob" leaves 247 of 255: 82 whole characters in bytes, 247 in
  // UTF-16 units; with " (2)", 81 and 243.
  const std::size_t first = testing::kWindows ? 247 : 82;
  const std::size_t second = testing::kWindows ? 243 : 81;
  EXPECT_EQ(save(long_name), long_name.substr(0, 3 * first) + ".kovajob");
  if (testing::running_under_wine()) {
    GTEST_SKIP()
        << "Wine keeps a name beyond the host file system's 255 bytes under a shortened host name, so "
           "two such names that differ only near their ends are one file there";
  }
  EXPECT_EQ(save(other_name), long_name.substr(0, 3 * second) + " (2).kovajob");
}

// Cut as the file system counts a name's length: bytes on Linux, UTF-16 units
// on Windows (where a character beyond the first plane takes two units).
TEST(ShortenName, CutsWhereACharacterEndsWithinTheLimit) {
  const std::string e_acute = "\xC3\xA9";        // 2 bytes, 1 unit
  const std::string smile = "\xF0\x9F\x98\x80";  // 4 bytes, 2 units
  const std::string ka_i =
      "\xE0\xA4\x95\xE0\xA4\xBF";  // a Devanagari letter with its vowel sign: 6 bytes, 2 units
  const struct {
    std::string name;
    std::size_t limit;
    std::string in_bytes;
    std::string in_units;
  } rows[] = {
      {"abc", 5, "abc", "abc"},
      {"abc", 2, "ab", "ab"},
      {e_acute + e_acute, 3, e_acute, e_acute + e_acute},  // never half of a letter
      {e_acute + e_acute + e_acute, 2, e_acute, e_acute + e_acute},
      {smile + smile, 3, "", smile},  // nor half of a pair of units
      {smile + smile, 5, smile, smile + smile},
      {"a" + smile, 2, "a", "a"},
      // A letter with its marks is one character to a reader.
      {ka_i + ka_i, 8, ka_i, ka_i + ka_i},
      {ka_i + ka_i, 3, "", ka_i},
      {ka_i, 1, "", ""},
      {"", 0, "", ""},
  };
  for (const auto& row : rows) {
    const std::string& expected = testing::kWindows ? row.in_units : row.in_bytes;
    EXPECT_EQ(shorten_name(row.name, row.limit), expected) << row.name << " in " << row.limit;
  }
}

TEST_F(ProfileFiles, ProfilesFolderThatCannotBeMadeFailsTheWrite) {
  const ScopedWorkingFolder in(tree_.root());
  tree_.file("profiles", "a file where the folder should be");
  // Windows reports a path through a file as one that does not exist.
  EXPECT_TRUE(is_system_message(call("save_profile_file", {{"profile", sample_profile("x")}}).error(), "",
                                testing::kWindows ? ErrorKind::NotFound : ErrorKind::NotAFolder));
}

TEST_F(ProfileFiles, CustomPathIsUsedExactly) {
  tree_.dir("x");
  const auto saved =
      call("save_profile_file", {{"profile", sample_profile("n")}, {"customPath", p("x/job.json")}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value, p("x/job.json"));
  EXPECT_EQ(names_in(tree_.path("x")), std::vector<std::string>{"job.json"});

  EXPECT_TRUE(is_system_message(
      call("save_profile_file", {{"profile", sample_profile("n")}, {"customPath", p("nowhere/job.json")}})
          .error(),
      "", ErrorKind::NotFound));
  EXPECT_FALSE(tree_.exists("nowhere"));
  EXPECT_TRUE(is_system_message(
      call("save_profile_file", {{"profile", sample_profile("n")}, {"customPath", p("x")}}).error(), "",
      ErrorKind::IsAFolder));
  // The failed saves left nothing behind.
  EXPECT_EQ(names_in(tree_.path("x")), std::vector<std::string>{"job.json"});

  // Written with '/' (as the page may send it), the path is still used as
  // sent, and the file's temporary copy is made beside it, not in the
  // working folder.
  const std::string slashed = tree_.str() + "/x/slashed.kovajob";
  const auto slashed_save =
      call("save_profile_file", {{"profile", sample_profile("s")}, {"customPath", slashed}});
  ASSERT_TRUE(slashed_save.ok) << slashed_save.value.dump();
  EXPECT_EQ(slashed_save.value, slashed);
  EXPECT_EQ(names_in(tree_.path("x")), (std::vector<std::string>{"job.json", "slashed.kovajob"}));
}

TEST(TemporaryPathBeside, LiesInTheTargetsFolderWhicheverSeparatorItIsWrittenWith) {
  const struct {
    std::string target;
    std::string folder;  // what the temporary path starts with
  } rows[] = {
      {testing::absolute("/x/job.kovajob"), testing::absolute("/x/")},
      {"job.kovajob", ""},
      {"sub/job.kovajob", "sub/"},
      {testing::kWindows ? "C:/x/job.json" : "/x/job.json", testing::kWindows ? "C:/x/" : "/x/"},
  };
  for (const auto& row : rows) {
    const std::string temporary = temporary_path_beside(row.target);
    EXPECT_TRUE(temporary.starts_with(row.folder + ".kova_profile_")) << row.target << " -> " << temporary;
    EXPECT_TRUE(temporary.ends_with(".tmp")) << temporary;
    EXPECT_EQ(temporary.find_first_of(testing::kWindows ? "/\\:" : "/", row.folder.size()), std::string::npos)
        << temporary;
  }
  EXPECT_NE(temporary_path_beside("a"), temporary_path_beside("a"));
}

TEST_F(ProfileFiles, ASaveReplacesTheWholeFile) {
  tree_.file("job.kovajob", std::string(100000, 'z'));
  ASSERT_TRUE(
      call("save_profile_file", {{"profile", sample_profile("n")}, {"customPath", p("job.kovajob")}}).ok);
  const auto loaded = call("load_profile_file", {{"filePath", p("job.kovajob")}});
  ASSERT_TRUE(loaded.ok) << loaded.value.dump();
  EXPECT_EQ(loaded.value["name"], "n");
}

TEST_F(ProfileFiles, RoundTripGivesTheSameRecord) {
  const json profile = sample_profile("Round trip");
  ASSERT_TRUE(call("save_profile_file", {{"profile", profile}, {"customPath", p("rt.kovajob")}}).ok);
  const auto loaded = call("load_profile_file", {{"filePath", p("rt.kovajob")}});
  ASSERT_TRUE(loaded.ok) << loaded.value.dump();
  EXPECT_EQ(loaded.value, profile);
}

TEST_F(ProfileFiles, LoaderMessages) {
  tree_.file(
      "minimal.kovajob",
      R"({"id":"1","name":"n","sources":[],"destination":"/d","mode":"SafeBackup","comment":{"x":[1]}})");
  const auto minimal = call("load_profile_file", {{"filePath", p("minimal.kovajob")}});
  ASSERT_TRUE(minimal.ok) << minimal.value.dump();
  EXPECT_EQ(minimal.value["missing_policy"], "RestoreToDestination");
  EXPECT_EQ(minimal.value["keep_versions"], false);

  tree_.file("bom.kovajob", "\xEF\xBB\xBF{}");
  tree_.file("empty.kovajob", "");
  tree_.file("twice.kovajob", "{\"name\":\"a\",\n\"name\":\"b\"}");
  tree_.file("latin1.kovajob", "{\"name\":\"caf\xE9\"}");
  tree_.file("no-mode.kovajob", R"({"id":"1","name":"n","sources":[],"destination":"/d"})");
  tree_.dir("folder.kovajob");
  const struct {
    const char* file;
    const char* expected;
  } rows[] = {
      {"bom.kovajob", "expected value at line 1 column 1"},
      {"empty.kovajob", "EOF while parsing a value at line 1 column 0"},
      {"twice.kovajob", "duplicate field `name` at line 2 column 6"},
      {"no-mode.kovajob", "missing field `mode` at line 1 column 53"},
      {"latin1.kovajob", "stream did not contain valid UTF-8"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(call("load_profile_file", {{"filePath", p(row.file)}}).error(), row.expected) << row.file;
  }
  EXPECT_TRUE(is_system_message(call("load_profile_file", {{"filePath", p("missing.kovajob")}}).error(), "",
                                ErrorKind::NotFound));
  EXPECT_TRUE(is_system_message(call("load_profile_file", {{"filePath", p("folder.kovajob")}}).error(), "",
                                ErrorKind::IsAFolder));
}

// The loader, like the log viewer, once blocked on a FIFO and read /dev/zero
// until memory ran out. A named pipe and the NUL device are their Windows
// counterparts.
TEST_F(ProfileFiles, LoaderReadsOnlyRegularFiles) {
  const testing::PipeWithoutWriter pipe(tree_.root());
  for (const std::string& path : {pipe.path(), std::string(testing::kWindows ? "NUL" : "/dev/zero")}) {
    EXPECT_TRUE(is_system_message(call("load_profile_file", {{"filePath", path}}).error(), "",
                                  ErrorKind::NotRegularFile))
        << path;
  }
#ifndef _WIN32
  std::filesystem::create_symlink("/dev/zero", p("zero.kovajob"));
  EXPECT_EQ(call("load_profile_file", {{"filePath", p("zero.kovajob")}}).error(),
            "Invalid argument (os error 22)");
#endif
}

TEST_F(ProfileFiles, LoaderFollowsALinkToAProfile) {
  const json profile = sample_profile("Linked");
  ASSERT_TRUE(call("save_profile_file", {{"profile", profile}, {"customPath", p("real.kovajob")}}).ok);
  if (!testing::make_symlink(tree_.path("real.kovajob"), tree_.path("link.kovajob"))) {
    ASSERT_TRUE(testing::kWindows) << "no link was made";
    GTEST_SKIP() << testing::why_no_link() << "; following one is the system's own open";
  }
  const auto loaded = call("load_profile_file", {{"filePath", p("link.kovajob")}});
  ASSERT_TRUE(loaded.ok) << loaded.value.dump();
  EXPECT_EQ(loaded.value, profile);
}

}  // namespace
}  // namespace kova::commands
