#include "updater/wininet_dyn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loopback_http_server.h"
#include "support/test_platform.h"

namespace kova::updater::wininet_dyn {
namespace {

using testing::HttpReply;
using testing::LoopbackHttpServer;

struct Transfer {
  WinInetApi api;
  SafeHandle session;
  SafeHandle request;
};

// Reads the whole body in blocks of the given size; nothing when a read failed.
std::optional<std::string> read_all(const WinInetApi& api, const SafeHandle& request, std::size_t block) {
  std::vector<char> buffer(block);
  std::string body;
  for (;;) {
    const auto count = api.read(request, buffer.data(), buffer.size());
    if (!count) return std::nullopt;
    if (*count == 0) return body;
    EXPECT_LE(*count, block);
    body.append(buffer.data(), *count);
  }
}

// Each platform's library and its own messages.
#ifdef _WIN32
constexpr const char* kMissingLibrary = "kova-no-such-library.dll";
constexpr const char* kMissingLibraryMessage = "Failed to load Windows kova-no-such-library.dll";
constexpr const char* kOtherLibrary = "version.dll";  // loads fine, but is not the HTTP library
constexpr const char* kOtherLibraryMessage = "Failed to resolve WinINet API symbols";
#else
constexpr const char* kMissingLibrary = "libkova-no-such-library.so.9";
constexpr const char* kMissingLibraryMessage = "Failed to load libkova-no-such-library.so.9";
constexpr const char* kOtherLibrary = "libz.so.1";
constexpr const char* kOtherLibraryMessage = "Failed to resolve libcurl API symbols";
#endif

TEST(WinInetApi, MissingLibraryIsNamedInTheMessage) {
  const auto api = WinInetApi::load(kMissingLibrary);
  ASSERT_FALSE(api.ok());
  EXPECT_EQ(api.error(), kMissingLibraryMessage);
}

TEST(WinInetApi, LibraryWithoutTheEntryPointsIsRefused) {
  const auto api = WinInetApi::load(kOtherLibrary);
  ASSERT_FALSE(api.ok());
  EXPECT_EQ(api.error(), kOtherLibraryMessage);
}

TEST(WinInetApi, SendsTheAgentTheHeaderLinesAndTheUrlAsGiven) {
  LoopbackHttpServer server;
  server.route("/manifest.json", testing::ok_reply("{}"));
  auto api = WinInetApi::load();
  ASSERT_TRUE(api.ok()) << api.error();
  {
    SafeHandle session = api->open_session(kAgent);
    ASSERT_TRUE(session);
    SafeHandle request =
        api->open_url(session, server.url("/manifest.json?t=17"), "Accept: application/json\r\nCache-Control: no-cache\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(api->query_status_code(request), 200u);
    EXPECT_EQ(read_all(*api, request, 8192), "{}");
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0];
  EXPECT_TRUE(head.starts_with("GET /manifest.json?t=17 HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: KovaBackup-Updater/1.1\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAccept: application/json\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << head;
  // libcurl's own "Accept: */*" gives way to the given line; WinINet sends
  // its own besides.
  if (!testing::kWindows) {
    EXPECT_EQ(head.find("Accept: */*"), std::string::npos) << head;
  }
}

TEST(WinInetApi, StatusAndContentLengthOfTheFinalResponseAfterARedirect) {
  LoopbackHttpServer server;
  server.route("/old", testing::redirect_reply("/new"));
  server.route("/new", testing::reply_with_length(" 5", "hello"));
  auto api = WinInetApi::load();
  ASSERT_TRUE(api.ok()) << api.error();
  SafeHandle session = api->open_session(kAgent);
  SafeHandle request = api->open_url(session, server.url("/old"), {});
  ASSERT_TRUE(request);
  EXPECT_EQ(api->query_status_code(request), 200u);
  EXPECT_EQ(api->query_content_length(request), "5");
  EXPECT_EQ(read_all(*api, request, 64), "hello");
  EXPECT_EQ(server.requests().size(), 2u);
}

// The value is given whole, however long: cut off or taken as absent, a
// length too large for any number would pass for no length at all.
TEST(WinInetApi, ContentLengthTextIsGivenWhole) {
  // Blanks after the number are part of the header's text for libcurl;
  // WinINet gives the value without them.
  const std::string padded = " 123" + std::string(61, ' ');
  const std::string padded_value = testing::kWindows ? "123" : padded.substr(1);
  const std::string long_number = " " + std::string(70, '9');
  LoopbackHttpServer server;
  server.route("/padded", testing::reply_with_length(padded, "abc"));
  server.route("/long", testing::reply_with_length(long_number, "abc"));
  server.route("/none", testing::reply_with_length("", "abc"));
  auto api = WinInetApi::load();
  ASSERT_TRUE(api.ok()) << api.error();
  SafeHandle session = api->open_session(kAgent);
  for (const auto& [path, expected] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"/padded", padded_value}, {"/long", long_number.substr(1)}, {"/none", std::nullopt}}) {
    SafeHandle request = api->open_url(session, server.url(path), {});
    ASSERT_TRUE(request) << path;
    EXPECT_EQ(api->query_content_length(request), expected) << path;
  }
}

TEST(WinInetApi, ErrorStatusIsReportedNotRefused) {
  LoopbackHttpServer server;
  auto api = WinInetApi::load();
  ASSERT_TRUE(api.ok()) << api.error();
  SafeHandle session = api->open_session(kAgent);
  SafeHandle request = api->open_url(session, server.url("/missing"), {});
  ASSERT_TRUE(request);
  EXPECT_EQ(api->query_status_code(request), 404u);
}

TEST(WinInetApi, NoResponseGivesANullRequest) {
  LoopbackHttpServer server;
  auto api = WinInetApi::load();
  ASSERT_TRUE(api.ok()) << api.error();
  SafeHandle session = api->open_session(kAgent);
  EXPECT_FALSE(api->open_url(session, server.refused_url(), {}));
  EXPECT_FALSE(api->open_url(session, "file:///etc/hostname", {}));  // only HTTP(S)
}

TEST(WinInetApi, LargeBodyReadInSmallBlocksArrivesWhole) {
  // Larger than what the binding holds ahead of the reader, so the transfer
  // pauses and resumes on the way.
  std::string body(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  LoopbackHttpServer server;
  server.route("/big", testing::ok_reply(body));
  auto api = WinInetApi::load();
  ASSERT_TRUE(api.ok()) << api.error();
  SafeHandle session = api->open_session(kAgent);
  SafeHandle request = api->open_url(session, server.url("/big"), {});
  ASSERT_TRUE(request);
  const auto received = read_all(*api, request, 1000);
  ASSERT_TRUE(received.has_value());
  EXPECT_TRUE(*received == body);
}

TEST(WinInetApi, BodyShortOfItsLengthEndsButAResetFails) {
  LoopbackHttpServer server;
  HttpReply short_body = testing::reply_with_length(" 1000", std::string(999, 'x'));
  HttpReply reset = testing::reply_with_length(" 100000", std::string(30000, 'y'));
  reset.reset = true;
  server.route("/short", short_body);
  server.route("/reset", reset);
  auto api = WinInetApi::load();
  ASSERT_TRUE(api.ok()) << api.error();
  SafeHandle session = api->open_session(kAgent);
  {
    SafeHandle request = api->open_url(session, server.url("/short"), {});
    ASSERT_TRUE(request);
    EXPECT_EQ(read_all(*api, request, 4096), std::string(999, 'x'));
  }
  {
    SafeHandle request = api->open_url(session, server.url("/reset"), {});
    ASSERT_TRUE(request);
    const auto body = read_all(*api, request, 4096);
    if (testing::kWindows && body) {
      // Wine's WinINet ends a body at a connection reset as at a clean close
      // (Windows' fails the read): the body is then short of its length.
      EXPECT_LT(body->size(), 100000u);
    } else {
      EXPECT_EQ(body, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace kova::updater::wininet_dyn
