/*
 * Checks the updater's five commands from end to end: how their table registers them, and what
 * they answer when dispatched against a loopback HTTP server, a host that records emitted events
 * and a cache folder redirected for the test. The fixture builds a table holding only these
 * commands. It hands that table to a dispatcher along with the shared state, the host and a small
 * task runtime. call() sends one command and blocks until its reply arrives, whether the command
 * ran inline or on the runtime. Each reply carries an ok flag and JSON text, and results and error
 * messages alike come back as JSON strings.
 */
#include "updater/update_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "commands/app_state.h"
#include "loopback_http_server.h"
#include "update_test_support.h"

namespace kova::updater {
namespace {

using commands::Payload;
using commands::Reply;
using commands::Runs;
using testing::LoopbackHttpServer;
using testing::RecordingHost;
using testing::ScopedCacheHome;

class UpdateCommands : public ::testing::Test {
 protected:
  // Members are built in declaration order. The redirected cache folder, server, state, host and
  // runtime therefore all exist before the dispatcher that refers to them, and the dispatcher is
  // the first to be destroyed.
  UpdateCommands() : dispatcher_(make_table(), state_, host_, tasks_) {}

  static commands::CommandTable make_table() {
    commands::CommandTable table;
    register_update_commands(table);
    return table;
  }

  // Calls a command and waits for its answer, wherever it runs.
  Reply call(std::string_view name, nlohmann::json arguments) {
    // The callback may run on a runtime thread after dispatch returns, and its shared pointer
    // keeps the promise alive until then; future.get() waits for that single set_value.
    auto answer = std::make_shared<std::promise<Reply>>();
    auto future = answer->get_future();
    Payload payload;
    payload.json = std::move(arguments);
    EXPECT_TRUE(dispatcher_.dispatch_command(name, std::move(payload), [answer](Reply r) { answer->set_value(r); }));
    return future.get();
  }

  ScopedCacheHome temp_;
  LoopbackHttpServer server_;
  commands::AppState state_;
  RecordingHost host_;
  commands::TaskRuntime tasks_{2, 2};
  commands::Dispatcher dispatcher_;
};

TEST(UpdateCommandTable, RegistersTheFiveCommandsWithTheirThreads) {
  commands::CommandTable table;
  register_update_commands(table);
  const struct {
    const char* name;
    Runs runs;
  } expected[] = {
      {"fetch_update_manifest", Runs::Async}, {"download_update_installer", Runs::Async},
      {"get_update_cache_dir", Runs::Sync},   {"save_update_chunk", Runs::Sync},
      {"launch_installer", Runs::Sync},
  };
  // Exactly five names, so no command beyond the listed ones is registered.
  EXPECT_EQ(table.names().size(), 5u);
  for (const auto& e : expected) {
    const auto* entry = table.find(e.name);
    ASSERT_NE(entry, nullptr) << e.name;
    EXPECT_EQ(entry->runs, e.runs) << e.name;
  }
}

TEST_F(UpdateCommands, ManifestTextComesBackAsAJsonString) {
  server_.route("/manifest.json", testing::ok_reply("{\"version\":\"2.0\"}\n"));
  // The route matches on the path despite the query string. The body, newline included, comes back
  // as an escaped JSON string.
  const Reply reply = call("fetch_update_manifest", {{"url", server_.url("/manifest.json?t=1")}});
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, R"("{\"version\":\"2.0\"}\n")");

  const Reply failed = call("fetch_update_manifest", {{"url", server_.url("/gone")}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"("Update server returned HTTP 404")");

  // Without the url key the argument check fails before any request is made, and its message names
  // both the key and the command.
  const Reply missing = call("fetch_update_manifest", nlohmann::json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json,
            R"("invalid args `url` for command `fetch_update_manifest`: command fetch_update_manifest missing required key url")");
}

TEST_F(UpdateCommands, InstallerLandsInTheCacheFolderUnderItsFilteredName) {
  server_.route("/dl", testing::ok_reply("installer bytes"));
  const Reply reply =
      call("download_update_installer", {{"url", server_.url("/dl")}, {"filename", "../x/My Setup+2.exe"}});
  ASSERT_TRUE(reply.ok) << reply.json;
  const std::string path = temp_.in_cache("..xMySetup2.exe");
  EXPECT_EQ(reply.json, nlohmann::json(path).dump());
  EXPECT_EQ(temp_.tree().read(ScopedCacheHome::entry("..xMySetup2.exe")), "installer bytes");
  const auto events = host_.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "update-download-progress");

  // '+ /' filters down to nothing, so the installer falls back to a fixed default name.
  const Reply fallback = call("download_update_installer", {{"url", server_.url("/dl")}, {"filename", "+ /"}});
  ASSERT_TRUE(fallback.ok) << fallback.json;
  EXPECT_EQ(fallback.json, nlohmann::json(temp_.in_cache("KovaBackup-Setup.exe")).dump());

  const Reply failed = call("download_update_installer", {{"url", server_.url("/none")}, {"filename", "a.exe"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"("Download server returned HTTP 404")");
}

TEST_F(UpdateCommands, CacheChunkAndLaunchThroughTheBridge) {
  const Reply dir = call("get_update_cache_dir", nlohmann::json::object());
  ASSERT_TRUE(dir.ok) << dir.json;
  EXPECT_EQ(dir.json, nlohmann::json(temp_.cache()).dump());

  // Bytes arrive as a JSON array of numbers: 104 and 105 are 'h' and 'i'. With append false the
  // file starts afresh.
  const Reply saved = call("save_update_chunk", {{"filename", "part.bin"}, {"data", {104, 105}}, {"append", false}});
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, nlohmann::json(temp_.in_cache("part.bin")).dump());
  EXPECT_EQ(temp_.tree().read(ScopedCacheHome::entry("part.bin")), "hi");

  // 256 does not fit in a byte, so the arguments are refused, and the file still reads 'hi'
  // because nothing was appended.
  const Reply bad_byte = call("save_update_chunk", {{"filename", "part.bin"}, {"data", {256}}, {"append", true}});
  EXPECT_FALSE(bad_byte.ok);
  EXPECT_TRUE(bad_byte.json.starts_with("\"invalid args `data` for command `save_update_chunk`: ")) << bad_byte.json;
  EXPECT_EQ(temp_.tree().read(ScopedCacheHome::entry("part.bin")), "hi");

  // Launching a path that does not exist fails with a message that names that path.
  const Reply launch = call("launch_installer", {{"path", temp_.in_cache("none.exe")}});
  EXPECT_FALSE(launch.ok);
  EXPECT_EQ(launch.json, nlohmann::json("Installer file not found at: " + temp_.in_cache("none.exe")).dump());
}

}  // namespace
}  // namespace kova::updater
