// Profile files: where a save lands, the sanitised default name, custom
// paths, replacing a file atomically, and reading one back with the reader's
// own messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "commands/profile_names.h"
#include "support/temp_tree.h"

namespace kova::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;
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
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class ProfileFiles : public CommandFixture {
 protected:
  std::string p(std::string_view relative) const { return tree_.path(relative).string(); }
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
  const std::string cwd = std::filesystem::current_path().string();
  const auto saved = call("save_profile_file", {{"profile", sample_profile("Daily: C/D")}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value, cwd + "/profiles/Daily__C_D.kovajob");

  const std::string text = tree_.read("profiles/Daily__C_D.kovajob");
  EXPECT_EQ(text.rfind("{\n  \"id\": \"42\",\n  \"name\": \"Daily: C/D\",\n  \"sources\": [\n    ", 0), 0U)
      << text;
  EXPECT_NE(text.find("\"exclusions\": [],"), std::string::npos);
  EXPECT_EQ(text.back(), '}');
  // Only the profile itself: no temporary file stays behind.
  EXPECT_EQ(names_in(tree_.path("profiles")), std::vector<std::string>{"Daily__C_D.kovajob"});

  const auto other_scripts = call("save_profile_file", {{"profile", sample_profile("Резервная копия")}});
  EXPECT_EQ(other_scripts.value, cwd + "/profiles/Резервная_копия.kovajob");
  const auto empty_name =
      call("save_profile_file", {{"profile", sample_profile("")}, {"customPath", nullptr}});
  EXPECT_EQ(empty_name.value, cwd + "/profiles/.kovajob");
}

// "Photos: daily" and "Photos? daily" were written to one file, the second
// silently replacing the first. A file holding another name's profile (or
// anything that is not a profile) is now never replaced: the next free
// "{name} (n)" is taken, and a name finds its own file again.
TEST_F(ProfileFiles, NamesThatSanitiseAlikeKeepFilesOfTheirOwn) {
  const ScopedWorkingFolder in(tree_.root());
  tree_.file("profiles/Notes.kovajob", "not a profile at all");
  const std::string cwd = std::filesystem::current_path().string() + "/profiles/";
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
    EXPECT_EQ(saved.value, cwd + save.file) << save.name;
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
    const auto loaded = call("load_profile_file", {{"filePath", cwd + file.file}});
    EXPECT_EQ(loaded.value["name"], file.name) << file.file;
    EXPECT_EQ(loaded.value["id"], file.id) << file.file;
  }
}

// A 100-character name in a script of three bytes a character failed with
// "File name too long". The file name is now shortened to the folder's limit
// at a character boundary; two long names alike at the start still get a
// file each.
TEST_F(ProfileFiles, LongNamesAreShortenedToFit) {
  const ScopedWorkingFolder in(tree_.root());
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "\xE5\x86\x99";  // one CJK character
  const std::string other_name = long_name.substr(0, long_name.size() - 3) + "\xE7\x9C\x9F";
  std::vector<std::string> files;
  for (const std::string& name : {long_name, other_name}) {
    const auto saved = call("save_profile_file", {{"profile", sample_profile(name)}});
    ASSERT_TRUE(saved.ok) << saved.value.dump();
    const std::string file = std::filesystem::path(saved.value.get<std::string>()).filename();
    EXPECT_LE(file.size(), 255U) << file;
    const auto loaded = call("load_profile_file", {{"filePath", saved.value}});
    EXPECT_EQ(loaded.value["name"], name);
    files.push_back(file);
  }
  // 82 whole characters and ".kovajob" fit in 255 bytes; with " (2)", 81.
  EXPECT_EQ(files, (std::vector<std::string>{long_name.substr(0, 246) + ".kovajob",
                                             long_name.substr(0, 243) + " (2).kovajob"}));
}

TEST(ShortenName, CutsWhereACharacterEnds) {
  const struct {
    std::string name;
    std::size_t bytes;
    std::string expected;
  } rows[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"\xC3\xA9\xC3\xA9", 3, "\xC3\xA9"},  // not half of the second letter
      // A Devanagari letter with its vowel sign is one character to a reader.
      {"\xE0\xA4\x95\xE0\xA4\xBF\xE0\xA4\x95\xE0\xA4\xBF", 8, "\xE0\xA4\x95\xE0\xA4\xBF"},
      {"\xE0\xA4\x95\xE0\xA4\xBF", 4, ""},
      {"", 0, ""},
  };
  for (const auto& row : rows) EXPECT_EQ(shorten_name(row.name, row.bytes), row.expected) << row.name;
}

TEST_F(ProfileFiles, ProfilesFolderThatCannotBeMadeFailsTheWrite) {
  const ScopedWorkingFolder in(tree_.root());
  tree_.file("profiles", "a file where the folder should be");
  EXPECT_EQ(call("save_profile_file", {{"profile", sample_profile("x")}}).error(),
            "Not a directory (os error 20)");
}

TEST_F(ProfileFiles, CustomPathIsUsedExactly) {
  tree_.dir("x");
  const auto saved =
      call("save_profile_file", {{"profile", sample_profile("n")}, {"customPath", p("x/job.json")}});
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  EXPECT_EQ(saved.value, p("x/job.json"));
  EXPECT_EQ(names_in(tree_.path("x")), std::vector<std::string>{"job.json"});

  EXPECT_EQ(
      call("save_profile_file", {{"profile", sample_profile("n")}, {"customPath", p("nowhere/job.json")}})
          .error(),
      "No such file or directory (os error 2)");
  EXPECT_FALSE(tree_.exists("nowhere"));
  EXPECT_EQ(call("save_profile_file", {{"profile", sample_profile("n")}, {"customPath", p("x")}}).error(),
            "Is a directory (os error 21)");
  // The failed saves left nothing behind.
  EXPECT_EQ(names_in(tree_.path("x")), std::vector<std::string>{"job.json"});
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
      {"missing.kovajob", "No such file or directory (os error 2)"},
      {"folder.kovajob", "Is a directory (os error 21)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(call("load_profile_file", {{"filePath", p(row.file)}}).error(), row.expected) << row.file;
  }
}

// The loader, like the log viewer, once blocked on a FIFO and read /dev/zero
// until memory ran out.
TEST_F(ProfileFiles, LoaderReadsOnlyRegularFilesAndFollowsALinkToOne) {
  ASSERT_EQ(::mkfifo(p("pipe.kovajob").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", p("zero.kovajob"));
  for (const std::string& path : {p("pipe.kovajob"), p("zero.kovajob"), std::string("/dev/zero")}) {
    EXPECT_EQ(call("load_profile_file", {{"filePath", path}}).error(), "Invalid argument (os error 22)")
        << path;
  }
  const json profile = sample_profile("Linked");
  ASSERT_TRUE(call("save_profile_file", {{"profile", profile}, {"customPath", p("real.kovajob")}}).ok);
  std::filesystem::create_symlink(p("real.kovajob"), p("link.kovajob"));
  const auto loaded = call("load_profile_file", {{"filePath", p("link.kovajob")}});
  ASSERT_TRUE(loaded.ok) << loaded.value.dump();
  EXPECT_EQ(loaded.value, profile);
}

}  // namespace
}  // namespace kova::commands
