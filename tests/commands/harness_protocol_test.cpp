// The command harness end to end: a real process fed request lines on its
// standard input, answering with reply and event lines on its standard
// output, and ending with exit code 0 on exit_app or at the end of input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_tree.h"
#include "updater/loopback_http_server.h"

#ifndef KOVA_HARNESS_PATH
#error "KOVA_HARNESS_PATH must name the kova-harness binary"
#endif

namespace kova::harness {
namespace {

using nlohmann::json;
using testing::TempTree;

class HarnessProcess {
 public:
  // wrapper: a program and its arguments that start the harness in turn
  // (it gets the harness's path and options after its own arguments).
  HarnessProcess(const std::string& working_folder, const std::vector<std::string>& options = {},
                 const std::vector<std::string>& wrapper = {}) {
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    std::vector<std::string> argv = wrapper;
    argv.push_back(KOVA_HARNESS_PATH);
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      if (::chdir(working_folder.c_str()) != 0) ::_exit(126);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }

  ~HarnessProcess() {
    close_input();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const std::string& line) {
    const std::string data = line + "\n";
    ASSERT_EQ(::write(input_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  void send_json(const json& request) { send(request.dump()); }

  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // The next output line, or nothing at the end of the output.
  std::optional<std::string> read_line() {
    for (;;) {
      const auto newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      char chunk[65536];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  json read_json() {
    const auto line = read_line();
    if (!line) {
      ADD_FAILURE() << "the harness ended its output early";
      return nullptr;
    }
    return json::parse(*line);
  }

  // The exit code, or -1 when the process did not exit normally.
  int wait_exit() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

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
                          {{"sourceDir", tree.path("src").string()},
                           {"destDir", tree.path("dest").string()},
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
  EXPECT_EQ(reply["ok"]["log_path"], tree.path("dest").string() + "/backup_report.txt");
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
                          {{"sourceDir", tree.path("src").string()},
                           {"destDir", tree.path("dest").string()},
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

// A destination on a second mount of the source (here a bind mount in a
// mount namespace of the test's own) passed validation, and the backup copied
// itself into itself: backup/backup/backup. The run is now refused by the
// identity of the folders on the way up, and nothing is written.
TEST(HarnessProtocol, DestinationOnASecondMountOfTheSourceIsRefused) {
  TempTree tree;
  tree.file("src/a.txt", "alpha");
  tree.dir("mnt");
  const std::string src = tree.path("src").string();
  const std::string mnt = tree.path("mnt").string();
  // The harness is started through this, with the bind mount in place.
  const std::vector<std::string> in_namespace = {"unshare", "-rm", "--", "sh", "-c",
                                                 "mount --bind \"$0\" \"$1\" || exit 125; shift; exec \"$@\"",
                                                 src, mnt};
  {
    std::vector<std::string> probe = in_namespace;
    probe.push_back("true");
    std::string command;
    for (const auto& arg : probe) command += "'" + arg + "' ";
    const int status = std::system((command + "2>/dev/null").c_str());
    if (status != 0) {
      GTEST_SKIP() << "this machine gives no private mount namespace (unshare -rm with a bind mount failed, status "
                   << status << "); the identity check is tested through its seam in path_validation_test";
    }
  }

  HarnessProcess harness(tree.str(), {}, in_namespace);
  const auto run = [&](int id, const std::string& destination) {
    harness.send_json({{"id", id},
                       {"cmd", "run_profile_sync"},
                       {"args",
                        {{"profile",
                          {{"id", "p"},
                           {"name", "n"},
                           {"sources", {src}},
                           {"destination", destination},
                           {"mode", "ExactMirror"}}}}}});
    return harness.read_json();
  };
  EXPECT_EQ(run(1, mnt + "/backup")["err"], "Destination folder cannot be located inside source folder '" + src + "'.");
  EXPECT_EQ(run(2, mnt)["err"], "Source and destination cannot be the same path: " + src);
  // Through the mount the source shows its own file, so the mount is there.
  harness.send_json({{"id", 3}, {"cmd", "get_path_size"}, {"args", {{"path", mnt + "/a.txt"}}}});
  EXPECT_EQ(harness.read_json()["ok"]["total_files"], 1);
  harness.close_input();
  EXPECT_EQ(harness.wait_exit(), 0);
  EXPECT_FALSE(tree.exists("src/backup"));
  EXPECT_FALSE(tree.exists("mnt/backup"));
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
  HarnessProcess harness(tree.str(), {"--dialog-answers", tree.path("answers.jsonl").string()});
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
  char resolved[4096];
  ASSERT_NE(::realpath(tree.str().c_str(), resolved), nullptr);
  EXPECT_EQ(reply["ok"], std::string(resolved) + "/profiles/Nightly_run.kovajob");
  EXPECT_TRUE(tree.exists("profiles/Nightly_run.kovajob"));
  harness.close_input();
  EXPECT_EQ(harness.wait_exit(), 0);
}

}  // namespace
}  // namespace kova::harness
