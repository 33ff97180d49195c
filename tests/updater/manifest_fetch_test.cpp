#include "updater/manifest_fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback_http_server.h"
#include "stepping_clock.h"
#include "support/test_platform.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using testing::HttpReply;
using testing::LoopbackHttpServer;

// 2 MiB. The at-limit and over-limit cases sit one byte either side of it, and the case with no
// Content-Length overshoots by 9000 bytes, so it can only be caught while reading.
constexpr std::size_t kLimit = 2 * 1024 * 1024;

TEST(ManifestFetch, AnswersByResponse) {
  LoopbackHttpServer server;
  // The head promises 50000 bytes, but only 20000 are sent before the TCP reset, so the client
  // sees a body cut short by a reset rather than by a clean close.
  HttpReply reset = testing::ok_reply(std::string(50000, 'r'));
  reset.body.resize(20000);
  reset.reset = true;

  // A case expects success exactly when body is set; error is compared only when it is not.
  const struct {
    std::string path;
    HttpReply reply;
    std::optional<std::string> body;  // expected text, or
    std::string error;                // expected message
  } cases[] = {
      {"/empty", testing::ok_reply(""), "", ""},
      {"/json", testing::ok_reply(R"({"version":"1.2.0"})"), R"({"version":"1.2.0"})", ""},
      {"/bom", testing::ok_reply("\xEF\xBB\xBF{}"), "\xEF\xBB\xBF{}", ""},
      {"/at-limit", testing::ok_reply(std::string(kLimit, 'a')), std::string(kLimit, 'a'), ""},
      {"/over-limit", testing::ok_reply(std::string(kLimit + 1, 'a')), std::nullopt,
       "Update manifest response exceeded maximum size"},
      {"/unknown-length-over-limit", testing::reply_with_length("", std::string(kLimit + 9000, 'a')), std::nullopt,
       "Update manifest response exceeded maximum size"},
      {"/bad-byte", testing::ok_reply("{\"a\":\"\xFF\"}"), std::nullopt,
       "Invalid UTF-8 in update manifest: invalid sequence FF at byte offset 6"},
      {"/cut-off", testing::ok_reply("{}\xE2\x82"), std::nullopt,
       "Invalid UTF-8 in update manifest: incomplete sequence E2 82 at byte offset 2"},
      {"/not-found", testing::status_reply(404, "Not Found"), std::nullopt, "Update server returned HTTP 404"},
      {"/server-error", testing::status_reply(503, "Busy"), std::nullopt, "Update server returned HTTP 503"},
      {"/moved", testing::redirect_reply("/json"), R"({"version":"1.2.0"})", ""},
      {"/reset", reset, std::nullopt, "Error reading response from update server"},
  };
  // Every route is registered before the first fetch, so the redirect from /moved to /json finds
  // its target.
  for (const auto& c : cases) server.route(c.path, c.reply);

  for (const auto& c : cases) {
    const auto result = fetch_url_text_native(server.url(c.path));
    if (testing::kWindows && c.path == "/reset" && result.ok()) {
      // Wine's WinINet ends a body at a connection reset as at a clean close
      // (Windows' fails the read); all it can show is the body cut short.
      EXPECT_LT(result->size(), 50000u);
      continue;
    }
    if (c.body) {
      ASSERT_TRUE(result.ok()) << c.path << ": " << result.error();
      // This uses EXPECT_TRUE instead of EXPECT_EQ, so a mismatch reports only the byte count and
      // not two strings of up to 2 MiB.
      EXPECT_TRUE(*result == *c.body) << c.path << " gave " << result->size() << " bytes";
    } else {
      ASSERT_FALSE(result.ok()) << c.path;
      EXPECT_EQ(result.error(), c.error) << c.path;
    }
  }
}

TEST(ManifestFetch, NoServerNamesTheUrlAsPassed) {
  LoopbackHttpServer server;
  // The query is kept in the URL so the check shows that the error names the URL exactly as it was
  // passed.
  const std::string url = server.refused_url() + "?t=1";
  const auto result = fetch_url_text_native(url);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to connect to update server: " + url);
}

TEST(ManifestFetch, FetchesAtOnceEachHoldTheirOwnLoad) {
  LoopbackHttpServer server;
  server.route("/m", testing::ok_reply(std::string(100000, 'm')));
  std::vector<std::thread> threads;
  // Each thread writes only its own slot. The slots are int because a std::vector<bool> packs its
  // elements into shared words, and writes to neighbouring elements from different threads would
  // race.
  std::vector<int> succeeded(6, 0);
  for (std::size_t i = 0; i < succeeded.size(); ++i) {
    threads.emplace_back([&, i] {
      const auto result = fetch_url_text_native(server.url("/m"));
      succeeded[i] = result.ok() && result->size() == 100000 ? 1 : 0;
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < succeeded.size(); ++i) EXPECT_EQ(succeeded[i], 1) << "fetch " << i;
}

// A server sending a few bytes a second was never given up on: each such
// fetch held its thread for as long as the server liked. Here the server sends
// one byte per second of the fetch's clock; the fetch has until its deadline.
TEST(ManifestFetch, TricklingServerIsGivenUpAtTheDeadline) {
  LoopbackHttpServer server;
  const struct {
    std::size_t body_size;
    bool completes;
  } rows[] = {{10, true}, {100, false}};
  // Each clock reading moves time on by 1 s and releases one byte. The 10-byte body is done after
  // about ten readings. The 100-byte body still has bytes to come when the 30 s deadline is
  // reached.
  for (const auto& row : rows) {
    auto gate = std::make_shared<testing::ByteGate>();
    // Each row routes /slow again, with its own new gate, which replaces the previous row's reply.
    server.route("/slow", testing::gated_reply(std::string(row.body_size, 'm'), gate));
    const testing::SteppingClock one_byte_a_second(1s, gate, 1);
    TransferLimits limits = manifest_limits();
    limits.clock = one_byte_a_second.clock();
    const auto result = fetch_url_text_native(server.url("/slow"), wininet_dyn::kLibraryName, limits);
    // The server's destructor closes only the gates still in its routes, and the next row replaces
    // this one. Closing it here lets the connection thread waiting in take() finish.
    gate->close();
    if (row.completes) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(*result, std::string(row.body_size, 'm'));
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), "Error reading response from update server");
      EXPECT_EQ(one_byte_a_second.readings(), 31u);  // the start, then one per second up to 30 s
    }
  }
}

// A server that takes the connection and never answers is given up on too.
TEST(ManifestFetch, SilentServerIsGivenUpAtTheDeadline) {
  if (testing::running_under_wine()) {
    GTEST_SKIP() << "Wine's WinINet goes on waiting for a response when the session is closed from another "
                    "thread; Windows' ends the wait, which is how a transfer past its limits is ended there";
  }
  LoopbackHttpServer server;
  auto gate = std::make_shared<testing::ByteGate>();
  testing::HttpReply silent;
  // The server appends CR LF to the head, so the client gets the status line and then nothing. No
  // reading of this clock releases the gate.
  silent.head = "HTTP/1.1 200 OK";  // the rest of the head waits at the gate
  silent.body = "\r\nContent-Length: 2\r\n\r\n{}";
  silent.gate = gate;
  server.route("/silent", silent);
  // Each reading jumps 31 s, so the second reading is already past the deadline.
  const testing::SteppingClock half_a_minute(31s);
  TransferLimits limits = manifest_limits();
  limits.clock = half_a_minute.clock();
  const std::string url = server.url("/silent");
  const auto result = fetch_url_text_native(url, wininet_dyn::kLibraryName, limits);
  gate->close();
  ASSERT_FALSE(result.ok());
  // No complete head ever arrived, so the failure is reported as a failed connection.
  EXPECT_EQ(result.error(), "Failed to connect to update server: " + url);
}

TEST(ManifestFetch, MissingLibraryFailsBeforeAnyRequest) {
  LoopbackHttpServer server;
  server.route("/m", testing::ok_reply("{}"));
  const auto result = fetch_url_text_native(server.url("/m"), "libkova-missing.so");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            testing::kWindows ? "Failed to load Windows libkova-missing.so" : "Failed to load libkova-missing.so");
  // No request reached the server, so the library load failed before any connection was made.
  EXPECT_TRUE(server.requests().empty());
}

TEST(DescribeInvalidUtf8, NamesTheFirstIllFormedSequenceAndItsOffset) {
  const struct {
    std::string bytes;
    std::optional<std::string> description;
  } cases[] = {
      {"", std::nullopt},
      {"plain \xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80", std::nullopt},
      {"\xEF\xBB\xBF", std::nullopt},
      {"ab\xFF" "cd\xFE", "invalid sequence FF at byte offset 2"},
      {"\xC0\xAF", "invalid sequence C0 at byte offset 0"},       // overlong form
      {"x\xED\xA0\x80", "invalid sequence ED at byte offset 1"},  // surrogate
      {"\xE2\x82" "A", "invalid sequence E2 82 at byte offset 0"},
      {"ok\xF0\x9F\x98", "incomplete sequence F0 9F 98 at byte offset 2"},
  };
  // Valid input, including empty text and a lone BOM, gives nullopt. Otherwise only the first bad
  // sequence is named: "ab\xFF" "cd\xFE" reports FF at offset 2 and not FE. A lead byte followed
  // by a non-continuation byte is "invalid"; "incomplete" is used only when the input ends
  // mid-sequence. The literals are split because a \x escape would also swallow the hex letters c,
  // d and A.
  for (const auto& c : cases) EXPECT_EQ(describe_invalid_utf8(c.bytes), c.description) << c.bytes;
}

}  // namespace
}  // namespace kova::updater
