// The command harness end to end: a real process fed request lines on its
// standard input, answering with reply and event lines on its standard
// output, and ending with exit code 0 on exit_app or at the end of input.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "harness_process.h"
#include "support/temp_tree.h"
#include "support/test_platform.h"
#include "updater/loopback_http_server.h"

namespace kova::harness {
namespace {

using nlohmann::json;
using testing::TempTree;

TEST(HarnessProtocol, RepliesInTheLineForms) {
  TempTree tree;
  HarnessProcess harness(tree.str());
  harness.send(R"({"id":1,"cmd":"cancel_sync","args":{}})");
  EXPECT_EQ(harness.read_line(), R"({"id":1,"ok":true})");
  harness.send(R"({"id":"two","cmd":"List_drives"})");
  EXPECT_EQ(harness.read_line(), R"({"id":"two","err":"Command List_drives not found"})");
  harness.send(R"({"id":3,"cmd":"scan_folder","args":{"depth":1}})");
  EXPECT_EQ(
      harness.read_line(),
      R"({"id":3,"err":"invalid args `path` for command `scan_folder`: command scan_folder missing required key path"})");
  harness.send(R"({"id":4,"cmd":"scan_folder","args":{"path":"/"},"bytes":true})");
  EXPECT_EQ(harness.read_json()["err"],
            "invalid args `path` for command `scan_folder`: command scan_folder expected a value for key "
            "path but the "
            "IPC call used a bytes payload");
  harness.send(R"({"id":5,"cmd":"list_drives"})");
  const json drives = harness.read_json();
  EXPECT_EQ(drives["id"], 5);
  EXPECT_TRUE(drives["ok"].is_array());
  harness.send("this is not json");
  const json garbage = harness.read_json();
  EXPECT_TRUE(garbage["id"].is_null());
  EXPECT_EQ(garbage["err"].get<std::string>().rfind("invalid request: ", 0), 0U);
  harness.send(R"({"id":7,"cmd":"pause_sync","args":{"paused":true}})");
  EXPECT_EQ(harness.read_line(), R"({"id":7,"ok":true})");
  harness.close_input();
  EXPECT_EQ(harness.read_line(), std::nullopt);
  EXPECT_EQ(harness.wait_exit(), 0);
}

TEST(HarnessProtocol, RunSendsProgressEventsBeforeItsReplyAndEndOfInputWaitsForIt) {
  TempTree tree;
  tree.file("src/a.txt", "alpha");
  tree.file("src/b.txt", "bravo");
  tree.dir("dest");
  HarnessProcess harness(tree.str());
  harness.send_json(json{{"id", 1},
                         {"cmd", "run_sync"},
                         {"args",
                          {{"sourceDir", tree.text("src")},
                           {"destDir", tree.text("dest")},
                           {"mode", "SafeBackup"},
                           {"missingPolicy", "RestoreToDestination"}}}});
  harness.close_input();  // the run must still be answered before the harness ends

  std::vector<json> events;
  json reply;
  while (auto line = harness.read_line()) {
    const json message = json::parse(*line);
    if (message.contains("event")) {
      EXPECT_TRUE(reply.is_null()) << "an event after the reply";
      EXPECT_EQ(message["event"], "backup-progress");
      events.push_back(message["payload"]);
    } else {
      reply = message;
    }
  }
  EXPECT_EQ(harness.wait_exit(), 0);
  ASSERT_EQ(reply["id"], 1);
  EXPECT_EQ(reply["ok"]["files_copied"], 2);
  EXPECT_EQ(reply["ok"]["log_path"], testing::joined(tree.text("dest"), "backup_report.txt"));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["is_finished"], true);
  EXPECT_EQ(tree.read("dest/b.txt"), "bravo");
}

// Update fetches from a server that never finished its answer each held a
// worker, and a backup run sent after four of them was never answered. The
// transfers now wait on the blocking pool only, so the run goes ahead.
TEST(HarnessProtocol, RunIsAnsweredWhileUpdateFetchesHang) {
  TempTree tree;
  tree.file("src/a.txt", "alpha");
  tree.file("src/b.txt", "bravo");
  tree.dir("dest");
  kova::testing::LoopbackHttpServer server;
  auto gate = std::make_shared<kova::testing::ByteGate>();
  kova::testing::HttpReply hanging = kova::testing::ok_reply("{\"version\":\"9.9.9\"}");
  hanging.gate = gate;  // never opened while the run goes on
  server.route("/latest.json", hanging);

  HarnessProcess harness(tree.str());
  constexpr int kFetches = 6;
  for (int id = 1; id <= kFetches; ++id) {
    harness.send_json({{"id", id}, {"cmd", "fetch_update_manifest"}, {"args", {{"url", server.url("/latest.json")}}}});
  }
  harness.send_json(json{{"id", "run"},
                         {"cmd", "run_sync"},
                         {"args",
                          {{"sourceDir", tree.text("src")},
                           {"destDir", tree.text("dest")},
                           {"mode", "SafeBackup"},
                           {"missingPolicy", "RestoreToDestination"}}}});
  json run_reply;
  while (run_reply.is_null()) {
    const json message = harness.read_json();
    ASSERT_FALSE(message.is_null());
    if (message.contains("event")) continue;
    ASSERT_EQ(message["id"], "run") << "a fetch was answered while its server still held it: " << message.dump();
    run_reply = message;
  }
  EXPECT_EQ(run_reply["ok"]["files_copied"], 2) << run_reply.dump();
  EXPECT_EQ(tree.read("dest/b.txt"), "bravo");

  gate->close();  // the server ends its answers; every fetch is answered
  harness.close_input();
  int answered = 0;
  while (auto line = harness.read_line()) answered += json::parse(*line).contains("id") ? 1 : 0;
  EXPECT_EQ(answered, kFetches);
  EXPECT_EQ(harness.wait_exit(), 0);
}

TEST(HarnessProtocol, ExitAppRepliesNullAndEndsWithCodeZero) {
  TempTree tree;
  HarnessProcess harness(tree.str());
  harness.send(R"({"id":1,"cmd":"exit_app","args":{}})");
  harness.send(R"({"id":2,"cmd":"cancel_sync","args":{}})");  // never reached
  EXPECT_EQ(harness.read_line(), R"({"id":1,"ok":null})");
  EXPECT_EQ(harness.read_line(), std::nullopt);
  EXPECT_EQ(harness.wait_exit(), 0);
}

// A request nested 100,000 levels deep once overflowed the stack while it was
// copied; now it is refused as it is read and the harness goes on.
TEST(HarnessProtocol, DeeplyNestedRequestIsRefusedAndTheNextOneAnswered) {
  TempTree tree;
  HarnessProcess harness(tree.str());
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  harness.send(R"({"id":1,"cmd":"scan_folder","args":{"path":)" + nested(100000) + "}}");
  EXPECT_EQ(harness.read_line(), R"({"id":1,"err":"invalid request: JSON nested deeper than 512 levels"})");
  // Within the bound the argument reaches the command, which rejects its type.
  harness.send(R"({"id":2,"cmd":"scan_folder","args":{"path":)" + nested(500) + "}}");
  EXPECT_EQ(harness.read_json()["err"],
            "invalid args `path` for command `scan_folder`: invalid type: a sequence, expected a string");
  harness.send(R"({"id":3,"cmd":"cancel_sync"})");
  EXPECT_EQ(harness.read_line(), R"({"id":3,"ok":true})");
  harness.close_input();
  EXPECT_EQ(harness.wait_exit(), 0);
}

TEST(HarnessProtocol, DialogsAnswerFromTheAnswerFile) {
  TempTree tree;
  tree.file("answers.jsonl", "\"/srv/Backups\"\nnull\n\n[\"/a/x.txt\",\"/b/y z.txt\"]\n");
  HarnessProcess harness(tree.str(), {"--dialog-answers", tree.text("answers.jsonl")});
  harness.send(R"({"id":1,"cmd":"select_folder_dialog","args":{"defaultPath":"/home"}})");
  EXPECT_EQ(harness.read_line(), R"({"id":1,"ok":"/srv/Backups"})");
  harness.send(R"({"id":2,"cmd":"select_folder_dialog"})");
  EXPECT_EQ(harness.read_line(), R"({"id":2,"ok":null})");
  harness.send(R"({"id":3,"cmd":"select_files_dialog"})");
  EXPECT_EQ(harness.read_line(), R"({"id":3,"ok":["/a/x.txt","/b/y z.txt"]})");
  harness.send(R"({"id":4,"cmd":"select_files_dialog"})");  // the answers have run out: cancelled
  EXPECT_EQ(harness.read_line(), R"({"id":4,"ok":[]})");
  harness.close_input();
  EXPECT_EQ(harness.wait_exit(), 0);
}

TEST(HarnessProtocol, ProfilesLandUnderTheFolderItWasStartedIn) {
  TempTree tree;
  HarnessProcess harness(tree.str());
  harness.send_json(json{{"id", 1},
                         {"cmd", "save_profile_file"},
                         {"args",
                          {{"profile",
                            {{"id", "1"},
                             {"name", "Nightly run"},
                             {"sources", json::array()},
                             {"destination", "/d"},
                             {"mode", "SafeBackup"}}}}}});
  const json reply = harness.read_json();
  // The folder as the system names it (the temporary folder may be reached
  // through a link).
  const std::string started_in = testing::utf8_of(std::filesystem::canonical(tree.root()));
  EXPECT_EQ(reply["ok"], testing::joined(started_in, "profiles/Nightly_run.kovajob"));
  EXPECT_TRUE(tree.exists("profiles/Nightly_run.kovajob"));
  harness.close_input();
  EXPECT_EQ(harness.wait_exit(), 0);
}

}  // namespace
}  // namespace kova::harness
