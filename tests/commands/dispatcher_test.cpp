// The dispatcher as the page meets it: name matching, argument decoding with
// the exact rejection texts, where each command runs, and one answer per call
// whatever the body does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "command_fixture.h"
#include "support/temp_tree.h"

namespace kova::commands {
namespace {

using nlohmann::json;
using testing::CommandFixture;
using testing::TempTree;

// DispatcherTest adds nothing to CommandFixture, so each test below runs against the fixture's
// real command table, with dispatcher_, host_ and state_ fresh for that test.
class DispatcherTest : public CommandFixture {};

// Lookup is exact and case-sensitive: each spelling below differs from list_drives only by case, a
// trailing or missing letter, a leading space, or being empty, and not one of them is handled.
TEST_F(DispatcherTest, NamesMatchExactly) {
  for (const std::string name :
       {"List_drives", "list_drivesx", "list_drive", "LIST_DRIVES", "", " list_drives"}) {
    bool answered = false;
    commands::Payload payload;
    // For an unknown name dispatch_command returns false and, as the next check shows, never calls
    // the reply callback, so the dispatcher itself sends no answer for it.
    EXPECT_FALSE(dispatcher_.dispatch_command(name, payload, [&](Reply) { answered = true; })) << name;
    EXPECT_FALSE(answered) << name;
  }
  // not_found_message puts the name in as given, so "list_drivesx" gives "Command list_drivesx not
  // found"; the harness sends this same text for an unknown command.
  EXPECT_EQ(Dispatcher::not_found_message("list_drivesx"), "Command list_drivesx not found");
  // This is the control case: the correct spelling is handled and answers ok, so the failures
  // above come from the spelling alone.
  EXPECT_TRUE(call("list_drives").ok);
}

// Each row gives one bad argument object and the whole expected text, in the form "invalid args
// `key` for command `name`: detail". The detail names the JSON type or value found and what was
// expected.
TEST_F(DispatcherTest, RejectionTexts) {
  const struct {
    const char* command;
    json args;
    const char* expected;
  } rows[] = {
      {"scan_folder", json::object(),
       "invalid args `path` for command `scan_folder`: command scan_folder missing required key path"},
      {"scan_folder", json::array(),
       "invalid args `path` for command `scan_folder`: command scan_folder missing required key path"},
      {"scan_folder",
       {{"path", nullptr}},
       "invalid args `path` for command `scan_folder`: command scan_folder missing required key path"},
      {"scan_folder",
       {{"path", 7}},
       "invalid args `path` for command `scan_folder`: invalid type: integer `7`, expected a string"},
      {"scan_folder",
       {{"path", "/"}, {"depth", -1}},
       "invalid args `depth` for command `scan_folder`: invalid value: integer `-1`, expected u64"},
      {"scan_folder",
       {{"path", "/"}, {"depth", 1.5}},
       "invalid args `depth` for command `scan_folder`: invalid type: floating point `1.5`, expected u64"},
      {"scan_folder",
       {{"path", "/"}, {"depth", "2"}},
       "invalid args `depth` for command `scan_folder`: invalid type: string \"2\", expected u64"},
      {"scan_folder",
       {{"path", "/"}, {"depth", 0}, {"sizes", "no"}},
       "invalid args `sizes` for command `scan_folder`: invalid type: string \"no\", expected a boolean"},
      {"folder_sizes", json::object(),
       "invalid args `paths` for command `folder_sizes`: command folder_sizes missing required key paths"},
      {"folder_sizes",
       {{"paths", "/"}},
       "invalid args `paths` for command `folder_sizes`: invalid type: string \"/\", expected a sequence"},
      {"calculate_selection_size",
       {{"paths", "x"}},
       "invalid args `paths` for command `calculate_selection_size`: invalid type: string \"x\", expected a "
       "sequence"},
      {"calculate_selection_size",
       {{"paths", {"a", 5}}},
       "invalid args `paths` for command `calculate_selection_size`: invalid type: integer `5`, expected a "
       "string"},
      {"calculate_selection_size",
       {{"paths", json::array()}, {"exclusions", true}},
       "invalid args `exclusions` for command `calculate_selection_size`: invalid type: boolean `true`, "
       "expected a "
       "sequence"},
      {"pause_sync",
       {{"paused", "yes"}},
       "invalid args `paused` for command `pause_sync`: invalid type: string \"yes\", expected a boolean"},
      // The misspelled key is ignored; the real one is missing.
      {"preview_sync",
       {{"source_dir", "/a"}, {"destDir", "/b"}, {"mode", "SafeBackup"}},
       "invalid args `sourceDir` for command `preview_sync`: command preview_sync missing required key "
       "sourceDir"},
      // Decoding follows the table's order: destDir before mode.
      {"preview_sync",
       {{"sourceDir", "/a"}, {"mode", "nope"}},
       "invalid args `destDir` for command `preview_sync`: command preview_sync missing required key "
       "destDir"},
      {"preview_sync",
       {{"sourceDir", "/a"}, {"destDir", "/b"}, {"mode", "safebackup"}},
       "invalid args `mode` for command `preview_sync`: unknown variant `safebackup`, expected one of "
       "`SafeBackup`, "
       "`ExactMirror`, `TwoWaySync`"},
      {"preview_sync",
       {{"sourceDir", "/a"}, {"destDir", "/b"}, {"mode", "SafeBackup"}, {"missingPolicy", "Keep"}},
       "invalid args `missingPolicy` for command `preview_sync`: unknown variant `Keep`, expected "
       "`RestoreToDestination` or `DeleteFromSource`"},
      {"run_sync",
       {{"sourceDir", "/a"}, {"destDir", "/b"}, {"mode", "SafeBackup"}, {"missingPolicy", 3}},
       "invalid args `missingPolicy` for command `run_sync`: invalid type: integer `3`, expected string or "
       "map"},
      {"preview_profile_sync",
       {{"profile", {{"id", "1"}, {"name", "n"}, {"sources", json::array()}, {"destination", "/d"}}}},
       "invalid args `profile` for command `preview_profile_sync`: missing field `mode`"},
      {"run_profile_sync",
       {{"profile", "x"}},
       "invalid args `profile` for command `run_profile_sync`: invalid type: string \"x\", expected struct "
       "BackupProfile"},
      {"save_profile_file", json::object(),
       "invalid args `profile` for command `save_profile_file`: command save_profile_file missing required "
       "key "
       "profile"},
      {"load_profile_file",
       {{"filePath", false}},
       "invalid args `filePath` for command `load_profile_file`: invalid type: boolean `false`, expected a "
       "string"},
      {"select_folder_dialog",
       {{"defaultPath", 1}},
       "invalid args `defaultPath` for command `select_folder_dialog`: invalid type: integer `1`, expected a "
       "string"},
  };
  // A rejected argument still counts as handled, unlike an unknown name. The command was found and
  // answered with an error, so ok is false while handled is true.
  for (const auto& row : rows) {
    const auto outcome = call(row.command, row.args);
    EXPECT_TRUE(outcome.handled) << row.command;
    EXPECT_FALSE(outcome.ok) << row.command << " " << row.args.dump();
    EXPECT_EQ(outcome.error(), row.expected) << row.args.dump();
  }
  // Nothing was run: no dialog was shown.
  EXPECT_TRUE(host_.dialogs.empty());
}

// A path holding NUL reaches the system cut at the NUL while the rest of the
// program keeps the whole text: "/usr\0x" made scan_folder list /usr below
// itself without end. Every text that names a file, a folder or an address is
// refused while decoded, so no command runs on it.
TEST_F(DispatcherTest, TextsThatNameFilesOrAddressesMustHoldNoNul) {
  // TempTree gives a real folder, so the paths built from it exist. That way only the text holding
  // a NUL can cause the rejection in each row.
  TempTree tree;
  // The length 6 must be given: a plain literal would stop at the NUL and leave "/usr".
  const std::string nul_path("/usr\0x", 6);
  const std::string fine = tree.str();
  // This is a complete profile that passes decoding. Each profile row changes one field through
  // `with`, so the error can name exactly that field.
  const json profile = {{"id", "1"},
                        {"name", "n"},
                        {"sources", {fine}},
                        {"destination", fine + "/dst"},
                        {"mode", "SafeBackup"}};
  // with takes the object by value and returns the changed copy, so profile and folder_pair stay
  // as they are from one row to the next.
  const auto with = [](json object, const std::string& key, json value) {
    object[key] = std::move(value);
    return object;
  };
  // These are the full arguments for preview_sync and run_sync. Their destination fine + "/dst" is
  // checked after the loop to have not been created.
  const json folder_pair = {{"sourceDir", fine},
                            {"destDir", fine + "/dst"},
                            {"mode", "SafeBackup"},
                            {"missingPolicy", "RestoreToDestination"}};
  // This detail is shared by path arguments. Addresses end with "expected an address" instead, and
  // profile fields add "in field `name`" before it.
  const std::string as_path = "invalid value: string with a NUL character, expected a path";
  // key is the argument named at the front of the error. For profile rows it is "profile", even
  // though the detail names the inner field.
  const struct {
    const char* command;
    json args;
    const char* key;
    std::string detail;
  } rows[] = {
      {"scan_folder", {{"path", nul_path}}, "path", as_path},
      {"get_path_size", {{"path", nul_path}}, "path", as_path},
      {"calculate_selection_size", {{"paths", {fine, nul_path}}}, "paths", as_path},
      {"folder_sizes", {{"paths", {fine, nul_path}}}, "paths", as_path},
      {"select_folder_dialog", {{"defaultPath", nul_path}}, "defaultPath", as_path},
      {"select_files_dialog", {{"defaultPath", nul_path}}, "defaultPath", as_path},
      {"preview_sync", with(folder_pair, "sourceDir", nul_path), "sourceDir", as_path},
      {"run_sync", with(folder_pair, "destDir", nul_path), "destDir", as_path},
      {"preview_profile_sync",
       {{"profile", with(profile, "sources", {fine, nul_path})}},
       "profile",
       "invalid value: string with a NUL character in field `sources`, expected a path"},
      {"run_profile_sync",
       {{"profile", with(profile, "destination", nul_path)}},
       "profile",
       "invalid value: string with a NUL character in field `destination`, expected a path"},
      {"save_profile_file",
       {{"profile", with(profile, "log_path", nul_path)}},
       "profile",
       "invalid value: string with a NUL character in field `log_path`, expected a path"},
      {"save_profile_file",
       {{"profile", profile}, {"customPath", fine + "/p.kovajob" + std::string(1, '\0')}},
       "customPath",
       as_path},
      {"load_profile_file", {{"filePath", nul_path}}, "filePath", as_path},
      {"open_system_path", {{"path", "https://example.org/" + std::string(1, '\0')}}, "path", as_path},
      {"read_log_file", {{"path", nul_path}}, "path", as_path},
      {"launch_installer", {{"path", nul_path}}, "path", as_path},
      {"fetch_update_manifest",
       {{"url", std::string("http://evil.test\0@127.0.0.1/m.json", 34)}},
       "url",
       "invalid value: string with a NUL character, expected an address"},
      {"download_update_installer",
       {{"url", std::string("http://evil.test\0@127.0.0.1/s.exe", 34)}, {"filename", "s.exe"}},
       "url",
       "invalid value: string with a NUL character, expected an address"},
  };
  // Every row must fail while it is decoded, with the text built as "invalid args `key` for
  // command `command`: detail".
  for (const auto& row : rows) {
    const auto outcome = call(row.command, row.args);
    EXPECT_EQ(outcome.error(),
              "invalid args `" + std::string(row.key) + "` for command `" + row.command + "`: " + row.detail)
        << row.command;
  }
  // None of them ran: no dialog, no run, no file.
  EXPECT_TRUE(host_.dialogs.empty());
  // No events means no run got far enough to send progress.
  EXPECT_TRUE(host_.events().empty());
  // No dst folder and no p.kovajob file means neither the sync runs nor save_profile_file wrote
  // anything to disk.
  EXPECT_FALSE(tree.exists("dst"));
  EXPECT_FALSE(tree.exists("p.kovajob"));

  // Patterns are only matched as text; they keep whatever they hold.
  const auto sized = call("calculate_selection_size", {{"paths", {fine}}, {"exclusions", {nul_path}}});
  // exclusions are patterns, not paths, so a NUL inside one is accepted and the call succeeds.
  EXPECT_TRUE(sized.ok) << sized.value.dump();
}

TEST_F(DispatcherTest, BytesPayloadIsRejectedPerKey) {
  // The third argument marks the payload as bytes. The first key the command reads, here path, is
  // the one named in the rejection.
  const auto outcome = call("scan_folder", json::object(), /*bytes=*/true);
  EXPECT_EQ(
      outcome.error(),
      "invalid args `path` for command `scan_folder`: command scan_folder expected a value for key path but "
      "the IPC call used a bytes payload");
  // A command that reads no key has nothing to reject.
  EXPECT_TRUE(call("cancel_sync", json::object(), true).ok);
}

// Keys that scan_folder does not read, even nested objects and numbers, do not make decoding fail.
TEST_F(DispatcherTest, UnknownKeysAreIgnored) {
  TempTree tree;
  tree.file("a.txt", "abc");
  // depth 0 lists only the top level of the tree, which here is the single entry a.txt.
  const auto outcome =
      call("scan_folder", {{"path", tree.str()}, {"depth", 0}, {"extra", {{"x", {1, 2}}}}, {"n", 5}});
  ASSERT_TRUE(outcome.ok) << outcome.value.dump();
  ASSERT_EQ(outcome.value.size(), 1U);
  EXPECT_EQ(outcome.value[0]["name"], "a.txt");
}

// A depth that is absent or null decodes to 1, not to 0. Depth 0 gives a different, shallower
// listing.
TEST_F(DispatcherTest, ScanDepthAbsentOrNullMeansOne) {
  TempTree tree;
  // tree.file also creates the parent folders top, top/mid and top/mid/deep, which gives the
  // listing three levels to cut off.
  tree.file("top/mid/deep/f.txt", "12345");
  const auto absent = call("scan_folder", {{"path", tree.str()}});
  const auto null_depth = call("scan_folder", {{"path", tree.str()}, {"depth", nullptr}});
  const auto one = call("scan_folder", {{"path", tree.str()}, {"depth", 1}});
  const auto zero = call("scan_folder", {{"path", tree.str()}, {"depth", 0}});
  // All four calls must succeed before their listings are compared.
  ASSERT_TRUE(absent.ok && null_depth.ok && one.ok && zero.ok);
  EXPECT_EQ(absent.value, one.value);
  EXPECT_EQ(null_depth.value, one.value);
  EXPECT_NE(zero.value, one.value);
  // Depth 1: the children of "top" are listed, theirs are not.
  ASSERT_EQ(one.value.size(), 1U);
  // With depth 1, "top" carries a children array, but its child "mid" has null children.
  ASSERT_TRUE(one.value[0]["children"].is_array());
  EXPECT_TRUE(one.value[0]["children"][0]["children"].is_null());
  // With depth 0 even the top level's children are null.
  EXPECT_TRUE(zero.value[0]["children"].is_null());
}

// Setting the flag replies true. A missing or null paused key is rejected and leaves the flag as
// it was.
TEST_F(DispatcherTest, PauseSyncStoresTheFlagAndAMissingKeyLeavesIt) {
  EXPECT_EQ(call("pause_sync", {{"paused", true}}).value, true);
  EXPECT_TRUE(state_.pause_flag->load());
  // The flag is still true from the first call, so the check after the two rejected calls shows
  // they changed nothing.
  EXPECT_FALSE(call("pause_sync", json::object()).ok);
  EXPECT_FALSE(call("pause_sync", {{"paused", nullptr}}).ok);
  EXPECT_TRUE(state_.pause_flag->load());
  EXPECT_EQ(call("pause_sync", {{"paused", false}}).value, true);
  EXPECT_FALSE(state_.pause_flag->load());
  // pause_sync touches only the pause flag, never the cancel or running flags.
  EXPECT_FALSE(state_.cancel_flag->load());
  EXPECT_FALSE(state_.running_flag->load());
}

// A second cancel_sync gives the same answer, and neither call touches the running or pause flags.
TEST_F(DispatcherTest, CancelSyncTwiceRepliesTrueAndOnlySetsTheCancelFlag) {
  EXPECT_EQ(call("cancel_sync").value, true);
  EXPECT_EQ(call("cancel_sync").value, true);
  EXPECT_TRUE(state_.cancel_flag->load());
  EXPECT_FALSE(state_.running_flag->load());
  EXPECT_FALSE(state_.pause_flag->load());
}

// running_flag is set first so that clearing it can be seen. host_.exit_codes records each exit
// request, and exactly one with code 0 is expected.
TEST_F(DispatcherTest, ExitAppCancelsClearsRunningAndAsksForExitZero) {
  state_.running_flag->store(true);
  const auto outcome = call("exit_app");
  EXPECT_TRUE(outcome.ok);
  EXPECT_TRUE(outcome.value.is_null());
  EXPECT_TRUE(state_.cancel_flag->load());
  EXPECT_FALSE(state_.running_flag->load());
  EXPECT_EQ(host_.exit_codes, std::vector<int>{0});
}

// Only the shape is checked, because the drives and quick folders depend on the machine the test
// runs on.
TEST_F(DispatcherTest, ListingsReplyWithArrays) {
  const auto drives = call("list_drives");
  ASSERT_TRUE(drives.ok);
  EXPECT_TRUE(drives.value.is_array());
  const auto folders = call("list_quick_folders");
  ASSERT_TRUE(folders.ok);
  EXPECT_TRUE(folders.value.is_array());
}

// names() must return exactly these 24 names in this alphabetical order. A new command has to be
// added to `all`, and to async_commands if it leaves the event loop.
TEST(CommandTable, HoldsTheWholeCommandSurface) {
  const auto table = build_command_table();
  // Listing and sizing leave the event loop too: scan_folder and the selection's
  // sizes on lanes, folder_sizes on walks of its own.
  const std::vector<std::string> async_commands = {"calculate_selection_size", "download_update_installer",
                                                   "fetch_update_manifest", "folder_sizes", "get_path_size",
                                                   "run_profile_sync", "run_sync", "scan_folder"};
  const std::vector<std::string> all = {"calculate_selection_size",
                                        "cancel_sync",
                                        "download_update_installer",
                                        "exit_app",
                                        "fetch_update_manifest",
                                        "folder_sizes",
                                        "get_path_size",
                                        "get_update_cache_dir",
                                        "launch_installer",
                                        "list_drives",
                                        "list_quick_folders",
                                        "load_profile_file",
                                        "open_system_path",
                                        "pause_sync",
                                        "preview_profile_sync",
                                        "preview_sync",
                                        "read_log_file",
                                        "run_profile_sync",
                                        "run_sync",
                                        "save_profile_file",
                                        "save_update_chunk",
                                        "scan_folder",
                                        "select_files_dialog",
                                        "select_folder_dialog"};
  EXPECT_EQ(table.names(), all);
  for (const auto& name : all) {
    const bool is_async =
        std::find(async_commands.begin(), async_commands.end(), name) != async_commands.end();
    // find is used without a null check. This relies on the names() check just above it, which
    // shows every name in `all` is in the table. Any name not in async_commands must be Sync.
    EXPECT_EQ(table.find(name)->runs, is_async ? Runs::Async : Runs::Sync) << name;
  }
}

// A table of test commands shows where bodies and their deferred work run
// and that a failing body or work is still answered once, with its text.
struct ProbeThreads {
  // These are atomics because deferred work writes them from pool threads while the test thread
  // reads them.
  std::atomic<std::thread::id> body;
  // The thread of the last deferred work. Each call overwrites only what it runs, so a check must
  // read the value right after its own call.
  std::atomic<std::thread::id> work;
};

// ran_on is captured by reference in every body, so it must outlive the table. That is why the
// probe threads are a global.
CommandTable probe_table(ProbeThreads& ran_on) {
  CommandTable table;
  // The reply text "1" reaches the test as the number 1, because the reply value is JSON text.
  auto record = [&ran_on](const Args&, CommandEnv&) {
    ran_on.body = std::this_thread::get_id();
    return Reply::value("1");
  };
  // Builds a body that records its thread, then returns work for the given pool. The work records
  // its own thread and replies "2". The empty last field is the error prefix that task_throws
  // fills in.
  auto deferred_on = [&ran_on](Pool pool) {
    return [&ran_on, pool](const Args&, CommandEnv&) -> Started {
      ran_on.body = std::this_thread::get_id();
      return Deferred{pool, [&ran_on] {
                        ran_on.work = std::this_thread::get_id();
                        return Reply::value("2");
                      },
                      ""};
    };
  };
  // A std::exception is answered with its what() text, so the reply is "disk on fire".
  auto throws_text = [](const Args&, CommandEnv&) -> Reply { throw std::runtime_error("disk on fire"); };
  // A thrown value that is not an exception has no text, so the answer falls back to "command
  // <name> failed".
  auto throws_other = [](const Args&, CommandEnv&) -> Reply { throw 42; };
  // The body returns normally and the Blocking work throws. With a prefix, a non-exception throw
  // gives "the job ended without a result" instead of the command name.
  auto work_throws = [](std::string prefix, bool text) {
    return [prefix, text](const Args&, CommandEnv&) -> Started {
      return Deferred{Pool::Blocking,
                      [text]() -> Reply {
                        if (text) throw std::runtime_error("worker lost");
                        throw 42;
                      },
                      prefix};
    };
  };
  // Reads data as a byte vector, so each element goes through the u8 range check in
  // ByteArraysAreRangeChecked.
  auto decode_bytes = [](const Args& args, CommandEnv&) {
    const auto data = args.required<std::vector<std::uint8_t>>("data");
    return Reply::value(std::to_string(data.size()));
  };
  table.add({"where_sync", Runs::Sync, record});
  table.add({"where_async", Runs::Async, record});
  // This is a Sync command whose work names Workers. The thread test shows such work still runs on
  // the calling thread.
  table.add({"deferred_sync", Runs::Sync, deferred_on(Pool::Workers)});
  table.add({"deferred_workers", Runs::Async, deferred_on(Pool::Workers)});
  table.add({"deferred_blocking", Runs::Async, deferred_on(Pool::Blocking)});
  // Lane work carries a fourth field, here "probe", after the empty prefix.
  table.add({"deferred_lane", Runs::Async, [&ran_on](const Args&, CommandEnv&) -> Started {
               ran_on.body = std::this_thread::get_id();
               return Deferred{Pool::Lane, [&ran_on] {
                                 ran_on.work = std::this_thread::get_id();
                                 return Reply::value("2");
                               },
                               "", "probe"};
             }});
  // Work that answers by itself, later, from another thread, as the folder
  // sizes do (a task, so the fixture waits for it before it goes).
  auto answers_itself = [&ran_on](bool throw_after) {
    return [&ran_on, throw_after](const Args&, CommandEnv& env) -> Started {
      ran_on.body = std::this_thread::get_id();
      // Own leaves the work function empty, so everything this command does happens in start.
      Deferred own{Pool::Own, {}, ""};
      own.start = [&ran_on, &env, throw_after](ReplyFn reply) {
        if (throw_after) {
          reply(Reply::value("3"));
          throw std::runtime_error("too late to tell");
        }
        // reply is copied into the task because start returns before the task runs. Running it as
        // a task of env.tasks lets the fixture wait for it.
        env.tasks.spawn([&ran_on, reply] {
          ran_on.work = std::this_thread::get_id();
          reply(Reply::value("2"));
        });
      };
      return own;
    };
  };
  table.add({"deferred_own", Runs::Async, answers_itself(false)});
  table.add({"own_answers_then_throws", Runs::Async, answers_itself(true)});
  // start throws before it has answered, so the single answer is the prefix plus what(): "Sizing
  // failed: no threads".
  table.add({"own_throws", Runs::Async, [](const Args&, CommandEnv&) -> Started {
               Deferred own{Pool::Own, {}, "Sizing failed: "};
               own.start = [](ReplyFn) { throw std::runtime_error("no threads"); };
               return own;
             }});
  // Each throwing body is added as both Sync and Async to show that the error text is the same
  // either way.
  table.add({"throws_sync", Runs::Sync, throws_text});
  table.add({"throws_async", Runs::Async, throws_text});
  table.add({"throws_other_sync", Runs::Sync, throws_other});
  table.add({"throws_other_async", Runs::Async, throws_other});
  table.add({"work_throws", Runs::Async, work_throws("", true)});
  table.add({"work_throws_other", Runs::Async, work_throws("", false)});
  // These are the same Blocking work with a prefix, which is put in front of the worker's text.
  table.add({"task_throws", Runs::Async, work_throws("Update check task failed: ", true)});
  table.add({"task_throws_other", Runs::Async, work_throws("Update check task failed: ", false)});
  table.add({"take_bytes", Runs::Sync, decode_bytes});
  return table;
}

// This is global so that the references captured in probe_table stay valid for as long as any
// ProbeTest uses the table.
ProbeThreads probe_threads;

class ProbeTest : public CommandFixture {
 protected:
  // Hands the probe commands to CommandFixture in place of the real command table.
  ProbeTest() : CommandFixture(probe_table(probe_threads)) {}
};

// Every body runs on the thread that reads the call, so it decides in the
// order calls arrive; only deferred work of an asynchronous command moves to
// a pool.
TEST_F(ProbeTest, BodiesRunOnTheCallingThreadDeferredWorkOnAPool) {
  // This is the thread the test runs on, which is also where call delivers each request.
  const auto here = std::this_thread::get_id();
  for (const char* name : {"where_sync", "where_async"}) {
    EXPECT_EQ(call(name).value, 1) << name;
    EXPECT_EQ(probe_threads.body.load(), here) << name;
  }
  // For the Sync command the deferred work gives "2", and the next check shows it ran here as
  // well.
  EXPECT_EQ(call("deferred_sync").value, 2);
  EXPECT_EQ(probe_threads.work.load(), here);
  // For each asynchronous pool, including Own with its own task, the body stays on this thread and
  // only the work moves off it.
  for (const char* name : {"deferred_workers", "deferred_blocking", "deferred_lane", "deferred_own"}) {
    EXPECT_EQ(call(name).value, 2) << name;
    EXPECT_EQ(probe_threads.body.load(), here) << name;
    EXPECT_NE(probe_threads.work.load(), here) << name;
  }
  // The fixture fails a call answered twice.
  EXPECT_EQ(call("own_answers_then_throws").value, 3);
}

// Each row must get exactly one error answer: a body throw, a work throw, or a throw from start.
TEST_F(ProbeTest, FailingBodiesAndWorkAreAnsweredOnceWithTheirText) {
  const struct {
    const char* name;
    std::string error;
  } rows[] = {
      {"throws_sync", "disk on fire"},
      {"throws_async", "disk on fire"},
      {"throws_other_sync", "command throws_other_sync failed"},
      {"throws_other_async", "command throws_other_async failed"},
      {"work_throws", "worker lost"},
      {"work_throws_other", "command work_throws_other failed"},
      // Work with a prefix names its task, as the update transfers do.
      {"task_throws", "Update check task failed: worker lost"},
      {"task_throws_other", "Update check task failed: the job ended without a result"},
      {"own_throws", "Sizing failed: no threads"},
  };
  for (const auto& row : rows) {
    const auto outcome = call(row.name);
    EXPECT_FALSE(outcome.ok) << row.name;
    EXPECT_EQ(outcome.error(), row.error) << row.name;
  }
}

// Each element of a byte array must be an integer from 0 to 255. A string is not taken as bytes.
TEST_F(ProbeTest, ByteArraysAreRangeChecked) {
  // The bounds 0 and 255 are both accepted, giving 3 elements. An empty array gives 0.
  EXPECT_EQ(call("take_bytes", {{"data", {0, 255, 7}}}).value, 3);
  EXPECT_EQ(call("take_bytes", {{"data", json::array()}}).value, 0);
  const struct {
    json data;
    const char* detail;
  } rows[] = {
      {json::array({1, 256}), "invalid value: integer `256`, expected u8"},
      {json::array({-1}), "invalid value: integer `-1`, expected u8"},
      {json::array({1.5}), "invalid type: floating point `1.5`, expected u8"},
      {json::array({"a"}), "invalid type: string \"a\", expected u8"},
      {"ab", "invalid type: string \"ab\", expected a sequence"},
  };
  // The detail names the first bad element. In {1, 256} the 1 passes and 256 is reported, so one
  // bad element rejects the whole array.
  for (const auto& row : rows) {
    EXPECT_EQ(call("take_bytes", {{"data", row.data}}).error(),
              std::string("invalid args `data` for command `take_bytes`: ") + row.detail)
        << row.data.dump();
  }
}

}  // namespace
}  // namespace kova::commands
