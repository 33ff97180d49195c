#include "updater/installer_download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "loopback_http_server.h"
#include "stepping_clock.h"
#include "support/system_error_text.h"
#include "update_test_support.h"

namespace kova::updater {
namespace {

using namespace std::chrono_literals;
using platform::ErrorKind;
using testing::HttpReply;
using testing::LoopbackHttpServer;
using testing::RecordedEvent;
using testing::RecordingHost;
using testing::ScopedCacheHome;
using Clock = std::chrono::steady_clock;

TEST(SanitizeUpdateFileName, KeepsAsciiLettersDigitsAndThreeMarks) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"KovaBackup-Setup-1.2.0_x64.exe", "KovaBackup-Setup-1.2.0_x64.exe"},
      {"../x/My Setup+2.exe", "..xMySetup2.exe"},
      {"C:\\Temp\\evil.exe", "CTempevil.exe"},
      {"Ünïcödé.exe", "ncd.exe"},
      {"tab\there\n", "tabhere"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_update_file_name(c.in), c.out) << c.in;
}

TEST(InstallerFileName, FallsBackWhenNothingUsableIsLeft) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"setup.exe", "setup.exe"},
      {"/+ :", "KovaBackup-Setup.exe"},
      {"", "KovaBackup-Setup.exe"},
      {"..", "KovaBackup-Setup.exe"},   // would name the temporary folder itself
      {"/./", "KovaBackup-Setup.exe"},  // would name the cache folder
      {"..a", "..a"},
  };
  for (const auto& c : cases) EXPECT_EQ(installer_file_name(c.in), c.out) << c.in;
}

TEST(TemporaryDownloadPath, ReplacesTheExtensionWithExePart) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"/c/kovabackup/updates/setup-1.2.exe", "/c/kovabackup/updates/setup-1.2.exe.part"},
      {"/c/kovabackup/updates/setup.msi", "/c/kovabackup/updates/setup.exe.part"},
      {"/c/kovabackup/updates/setup", "/c/kovabackup/updates/setup.exe.part"},
      {"/c/kovabackup/updates/setup.", "/c/kovabackup/updates/setup.exe.part"},
      {"/c/kovabackup/updates/.hidden", "/c/kovabackup/updates/.hidden.exe.part"},
      {"/t/v1.2/setup", "/t/v1.2/setup.exe.part"},  // a dot in a folder is no extension
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_download_path(c.in), c.out) << c.in;
}

TEST(ParseContentLength, ReadsOnlyAPlainUnsignedNumber) {
  const struct {
    std::optional<std::string> text;
    std::uint64_t size;
  } cases[] = {
      {"1234", 1234},
      {"  1234 \t", 1234},
      {"+1234", 1234},
      {std::string("\0\0 77 \0", 7), 77},
      {"18446744073709551615", 18446744073709551615ull},
      {"000000000000000000000000000000000000000000000000000000000000000000000042", 42},
      {"-5", 0},
      {"+", 0},
      {"12a", 0},
      {"99999999999999999999999x", 0},
      {"1 2", 0},
      {"", 0},
      {"   ", 0},
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto size = parse_content_length(c.text);
    ASSERT_TRUE(size.ok()) << c.text.value_or("(absent)") << ": " << size.error();
    EXPECT_EQ(*size, c.size) << c.text.value_or("(absent)");
  }
}

// A number beyond 64 bits once counted as no size at all, so a body cut short
// passed as complete.
TEST(ParseContentLength, ANumberBeyondSixtyFourBitsIsAnError) {
  for (const std::string& text :
       {std::string("18446744073709551616"), std::string(" +99999999999999999999999 "), std::string(70, '9')}) {
    const auto size = parse_content_length(text);
    ASSERT_FALSE(size.ok()) << text;
    EXPECT_EQ(size.error(), "Download server sent a Content-Length beyond 64 bits") << text;
  }
}

TEST(UpdateDownloadProgress, JsonKeepsFieldOrderAndWholeFloats) {
  EXPECT_EQ(to_json(UpdateDownloadProgress{10, 20, 50.0, 1234.5}),
            R"({"downloaded":10,"total":20,"percent":50.0,"speed_bps":1234.5})");
}

// A body whose bytes are not all alike, so that a shifted or repeated block
// would show.
std::string patterned(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 31 + i / 65536) % 251);
  return body;
}

std::string read_file(const std::string& path) { return testing::read_file(testing::path_from_utf8(path)); }

bool exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(testing::path_from_utf8(path), ignored));
}

void remove(const std::string& path) { std::filesystem::remove(testing::path_from_utf8(path)); }

struct Download {
  Result<std::string> result = fail("not run");
  std::vector<RecordedEvent> events;
  Clock::time_point started;
  Clock::time_point ended;
};

class InstallerDownload : public ::testing::Test {
 protected:
  std::string final_path(std::string_view name = "setup.exe") const { return temp_.in_cache(name); }

  Download download(std::string_view path, const std::string& target) {
    RecordingHost host;
    Download run;
    run.started = Clock::now();
    run.result = download_file_native(host, server_.url(path), target);
    run.ended = Clock::now();
    run.events = host.events();
    check_event_stream(run);
    return run;
  }

  // What every download must show, however fast or slow it ran: events only
  // after the first 100 ms, at least 100 ms apart, the final one at 100 %, and
  // none at all after a failure.
  static void check_event_stream(const Download& run) {
    for (const auto& event : run.events) EXPECT_EQ(event.name, "update-download-progress");
    if (!run.result.ok()) {
      for (const auto& event : run.events) EXPECT_NE(nlohmann::json::parse(event.payload)["percent"], 100.0);
      return;
    }
    ASSERT_FALSE(run.events.empty());
    if (run.ended - run.started < 100ms) {
      EXPECT_EQ(run.events.size(), 1u);
    }
    Clock::time_point previous = run.started;
    for (std::size_t i = 0; i + 1 < run.events.size(); ++i) {
      EXPECT_GE(run.events[i].at - previous, 100ms) << "event " << i;
      previous = run.events[i].at;
      const auto payload = nlohmann::json::parse(run.events[i].payload);
      EXPECT_LE(payload["percent"].get<double>(), 100.0);
    }
    EXPECT_EQ(nlohmann::json::parse(run.events.back().payload)["percent"], 100.0);
  }

  static nlohmann::json final_event(const Download& run) { return nlohmann::json::parse(run.events.back().payload); }

  ScopedCacheHome temp_;
  LoopbackHttpServer server_;
};

TEST_F(InstallerDownload, WritesTheBodyUnderTheFinalNameAndReportsOnce) {
  const std::string body = patterned(300 * 1024 + 5);
  server_.route("/setup.exe", testing::ok_reply(body));
  const auto run = download("/setup.exe", final_path());
  ASSERT_TRUE(run.result.ok()) << run.result.error();
  EXPECT_EQ(*run.result, final_path());
  EXPECT_TRUE(read_file(final_path()) == body);
  EXPECT_FALSE(exists(temporary_download_path(final_path())));
  const auto last = final_event(run);
  EXPECT_EQ(last["downloaded"], body.size());
  EXPECT_EQ(last["total"], body.size());
  EXPECT_GT(last["speed_bps"].get<double>(), 0.0);
}

TEST_F(InstallerDownload, AnnouncedSizeFollowsTheContentLengthText) {
  const struct {
    std::string path, header;
    std::size_t body_size;
    std::uint64_t final_total;
  } cases[] = {
      {"/absent", "", 700, 700},
      {"/blanks", "  1234  ", 1234, 1234},
      {"/plus", "+1234", 1234, 1234},
      {"/letter", " 12a", 12, 12},  // unknown to us, 12 bytes to the HTTP layer
  };
  for (const auto& c : cases) server_.route(c.path, testing::reply_with_length(c.header, patterned(c.body_size)));
  for (const auto& c : cases) {
    const auto run = download(c.path, final_path());
    ASSERT_TRUE(run.result.ok()) << c.path << ": " << run.result.error();
    EXPECT_EQ(read_file(final_path()).size(), c.body_size) << c.path;
    EXPECT_EQ(final_event(run)["total"], c.final_total) << c.path;
    EXPECT_EQ(final_event(run)["downloaded"], c.body_size) << c.path;
  }
}

TEST_F(InstallerDownload, FewerBytesThanAnnouncedFailAndLeaveNoFile) {
  server_.route("/short", testing::reply_with_length(" 1000", patterned(999)));
  const auto run = download("/short", final_path());
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error(), "Incomplete download: received 999 of 1000 bytes");
  EXPECT_FALSE(exists(temporary_download_path(final_path())));
  EXPECT_FALSE(exists(final_path()));
  EXPECT_TRUE(run.events.empty());
}

// A body may not go past its announced size (a chunked body carries its own
// framing, so the HTTP layer would deliver all of it), nor grow without end
// when no size was announced: either stops the download with its own error,
// and the temporary file goes as on every failed transfer.
TEST_F(InstallerDownload, BodyPastItsAnnouncedSizeOrTheLimitStops) {
  constexpr std::uint64_t kLimit = 256 * 1024;  // stands in for the 4 GiB of a real download
  const auto chunked = [](std::string_view length, const std::string& body) {
    HttpReply reply;
    reply.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(length) +
                 "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n";
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    reply.body = std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
    return reply;
  };
  const auto endless = [](HttpReply reply) {
    reply.body = patterned(4096);
    reply.endless = true;
    return reply;
  };
  HttpReply endless_chunked = chunked("5000", "");
  endless_chunked.body = "1000\r\n" + patterned(4096) + "\r\n";  // one 4096-byte chunk after another
  endless_chunked.endless = true;
  server_.route("/more", chunked("1000", patterned(1200)));
  server_.route("/endless-announced", endless_chunked);
  server_.route("/endless", endless(testing::reply_with_length("", "")));
  server_.route("/at-limit", testing::reply_with_length("", patterned(kLimit)));
  server_.route("/past-limit", testing::reply_with_length("", patterned(kLimit + 1)));
  server_.route("/exact", chunked("1200", patterned(1200)));

  const std::string announced = "Download exceeded its announced size of 1000 bytes";
  const std::string unannounced = "Download without an announced size exceeded 262144 bytes";
  const struct {
    const char* path;
    std::string error;  // empty: the download succeeds
    std::uint64_t size;
  } rows[] = {
      {"/more", announced, 0},      {"/endless-announced", "Download exceeded its announced size of 5000 bytes", 0},
      {"/endless", unannounced, 0}, {"/past-limit", unannounced, 0},
      {"/at-limit", "", kLimit},    {"/exact", "", 1200},
  };
  for (const auto& row : rows) {
    RecordingHost host;
    const auto result =
        download_file_native(host, server_.url(row.path), final_path(), wininet_dyn::kLibraryName, kLimit);
    if (row.error.empty()) {
      ASSERT_TRUE(result.ok()) << row.path << ": " << result.error();
      EXPECT_EQ(read_file(final_path()).size(), row.size) << row.path;
      remove(final_path());
    } else {
      EXPECT_EQ(result.ok() ? std::string("(succeeded)") : result.error(), row.error) << row.path;
      EXPECT_FALSE(exists(final_path())) << row.path;
    }
    EXPECT_FALSE(exists(temporary_download_path(final_path()))) << row.path;
  }
}

TEST_F(InstallerDownload, ContentLengthBeyondSixtyFourBitsFailsBeforeAnyFile) {
  server_.route("/huge", testing::reply_with_length(" 99999999999999999999999", patterned(800)));
  server_.route("/longer", testing::reply_with_length(" " + std::string(70, '9'), patterned(800)));
  for (const char* path : {"/huge", "/longer"}) {
    const auto run = download(path, final_path());
    EXPECT_EQ(run.result.ok() ? std::string("(succeeded)") : run.result.error(),
              "Download server sent a Content-Length beyond 64 bits")
        << path;
  }
  EXPECT_FALSE(exists(temp_.cache()));
}

TEST_F(InstallerDownload, EmptyBodyFailsAndLeavesNoFile) {
  server_.route("/empty", testing::ok_reply(""));
  const auto run = download("/empty", final_path());
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error(), "Downloaded update file is empty");
  EXPECT_FALSE(exists(temporary_download_path(final_path())));
  EXPECT_TRUE(run.events.empty());
}

TEST_F(InstallerDownload, ErrorStatusFailsBeforeTheFolderIsMade) {
  const auto run = download("/not-there", final_path());
  ASSERT_FALSE(run.result.ok());
  EXPECT_EQ(run.result.error(), "Download server returned HTTP 404");
  EXPECT_FALSE(exists(temp_.cache()));
}

TEST_F(InstallerDownload, BrokenConnectionDeletesThePartialFile) {
  HttpReply reply = testing::ok_reply(patterned(200000));
  reply.body.resize(70000);
  reply.reset = true;
  server_.route("/reset", reply);
  const auto run = download("/reset", final_path());
  ASSERT_FALSE(run.result.ok());
  // Wine's WinINet ends a body at a reset connection as if it were whole, so
  // there the length test catches the short file (a failed read, whose
  // message this is elsewhere, is reached under Wine by the trickling
  // server's test).
  EXPECT_EQ(run.result.error(), testing::running_under_wine()
                                    ? "Incomplete download: received 70000 of 200000 bytes"
                                    : "Connection interrupted while downloading update");
  EXPECT_FALSE(exists(temporary_download_path(final_path())));
  EXPECT_FALSE(exists(final_path()));
}

TEST_F(InstallerDownload, RefusedResponseNamesTheUrl) {
  const std::string url = server_.refused_url();
  RecordingHost host;
  const auto result = download_file_native(host, url, final_path());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Failed to connect to download URL: " + url);
  EXPECT_FALSE(exists(temp_.cache()));
}

// A negative Content-Length: libcurl refuses the response itself, before any
// answer, and the message names the URL; WinINet hands the text over, which
// then counts as no size at all, so the body is read to its end.
TEST_F(InstallerDownload, NegativeLengthIsRefusedOrUnknownAsTheHttpLayerTakesIt) {
  server_.route("/negative", testing::reply_with_length(" -5", "abcde"));
  const auto run = download("/negative", final_path());
  if (testing::kWindows) {
    ASSERT_TRUE(run.result.ok()) << run.result.error();
    EXPECT_EQ(read_file(final_path()), "abcde");
    EXPECT_EQ(final_event(run)["total"], 5);
  } else {
    EXPECT_EQ(run.result.ok() ? std::string("(succeeded)") : run.result.error(),
              "Failed to connect to download URL: " + server_.url("/negative"));
    EXPECT_FALSE(exists(temp_.cache()));
  }
}

// A server sending a few bytes a second held a download, and its thread, for
// as long as it liked. Each window of the download's clock must now bring the
// least number of bytes; here the server sends a number of bytes per second of
// that clock.
TEST_F(InstallerDownload, TricklingServerIsGivenUpBelowTheLeastRate) {
  const struct {
    std::size_t bytes_a_second;
    bool completes;
  } rows[] = {{50, true}, {1, false}};  // the passing row with a wide margin: a loaded machine delays delivery
  for (const auto& row : rows) {
    auto gate = std::make_shared<testing::ByteGate>();
    server_.route("/slow", testing::gated_reply(patterned(200), gate));
    const testing::SteppingClock clock(1s, gate, row.bytes_a_second);
    TransferLimits limits;
    limits.least_bytes_per_window = 20;  // 2 bytes a second over each 10 s
    limits.window = 10s;
    limits.clock = clock.clock();
    RecordingHost host;
    const auto result = download_file_native(host, server_.url("/slow"), final_path(), wininet_dyn::kLibraryName,
                                             kUnannouncedDownloadLimit, limits);
    gate->close();
    if (row.completes) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_TRUE(read_file(final_path()) == patterned(200));
      remove(final_path());
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), "Connection interrupted while downloading update");
      EXPECT_FALSE(exists(final_path()));
    }
    EXPECT_FALSE(exists(temporary_download_path(final_path())));
  }
}

TEST_F(InstallerDownload, ReplacesAnEarlierInstallerAndAStaleTemporaryFile) {
  temp_.tree().file(ScopedCacheHome::entry("setup.exe"), "old installer");
  temp_.tree().file(ScopedCacheHome::entry("setup.exe.part"), std::string(5000, 's'));
  server_.route("/new", testing::ok_reply("new installer"));
  const auto run = download("/new", final_path());
  ASSERT_TRUE(run.result.ok()) << run.result.error();
  EXPECT_EQ(read_file(final_path()), "new installer");
  EXPECT_FALSE(exists(temporary_download_path(final_path())));
}

TEST_F(InstallerDownload, FileSystemFailuresCarryTheSystemText) {
  server_.route("/ok", testing::ok_reply("payload"));
  {
    // Something that is not a folder stands where the cache folder goes.
    ScopedCacheHome other;
    other.tree().file(ScopedCacheHome::folder_entry(), "a file");
    RecordingHost host;
    const auto result = download_file_native(host, server_.url("/ok"), other.in_cache("setup.exe"));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(testing::is_system_message(result.error(),
                                           "Failed to create download folder: ", ErrorKind::AlreadyExists));
  }
  {
    temp_.tree().dir(ScopedCacheHome::entry("blocked.exe.part"));
    const auto run = download("/ok", final_path("blocked.exe"));
    ASSERT_FALSE(run.result.ok());
    // Windows reports a folder opened as a file as access denied.
    EXPECT_TRUE(
        testing::is_system_message(run.result.error(), "Failed to create temporary download file: ",
                                   testing::kWindows ? ErrorKind::AccessDenied : ErrorKind::IsAFolder));
  }
  {
    // A folder with content at the final name cannot be replaced: the
    // complete temporary file stays for the user.
    temp_.tree().file(ScopedCacheHome::entry("taken.exe/inside"), "x");
    const auto run = download("/ok", final_path("taken.exe"));
    ASSERT_FALSE(run.result.ok());
    EXPECT_TRUE(run.result.error().starts_with("Failed to finalize downloaded installer: ")) << run.result.error();
    EXPECT_TRUE(run.result.error().ends_with(")")) << run.result.error();
    EXPECT_EQ(read_file(temporary_download_path(final_path("taken.exe"))), "payload");
    EXPECT_TRUE(run.events.empty());
  }
}

// The download's files are reached through the private cache folder: a link
// planted at the temporary name is refused, one at the final name is replaced
// as a link, and what they point to is never written.
TEST_F(InstallerDownload, LinksInTheCacheFolderAreNeverWrittenThrough) {
  server_.route("/ok", testing::ok_reply("new installer"));
  const auto outside = temp_.tree().file("outside.exe", "keep me");
  temp_.tree().dir(ScopedCacheHome::folder_entry());
  if (!testing::make_symlink(outside,
                             testing::path_from_utf8(temporary_download_path(final_path("planted.exe"))))) {
    ASSERT_TRUE(testing::kWindows) << "no link was made";
    GTEST_SKIP() << testing::why_no_link()
                 << "; a link's refusal by the private folder is fed in as fake attributes and reparse tags in "
                    "the Windows file layer's tests";
  }
  const auto refused = download("/ok", final_path("planted.exe"));
  EXPECT_TRUE(testing::is_system_message(
      refused.result.error(), "Failed to create temporary download file: ", ErrorKind::LinkInTheWay));
  EXPECT_FALSE(exists(final_path("planted.exe")));

  ASSERT_TRUE(testing::make_symlink(outside, testing::path_from_utf8(final_path("linked.exe"))));
  const auto replaced = download("/ok", final_path("linked.exe"));
  ASSERT_TRUE(replaced.result.ok()) << replaced.result.error();
  EXPECT_FALSE(testing::is_symlink(testing::path_from_utf8(final_path("linked.exe"))));
  EXPECT_EQ(read_file(final_path("linked.exe")), "new installer");
  EXPECT_EQ(testing::read_file(outside), "keep me");
}

TEST_F(InstallerDownload, CacheFolderThatOthersMayWriteToIsRefused) {
  server_.route("/ok", testing::ok_reply("payload"));
  const auto folder = temp_.tree().dir(ScopedCacheHome::folder_entry());
  ASSERT_TRUE(testing::let_others_change(folder));
  const auto run = download("/ok", final_path());
  EXPECT_EQ(run.result.error(), "Update cache directory is writable by other users: " + temp_.cache());
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(InstallerDownload, MissingLibraryFailsBeforeAnyRequest) {
  RecordingHost host;
  const auto result = download_file_native(host, server_.url("/x"), final_path(), "libkova-missing.so");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(),
            testing::kWindows ? "Failed to load Windows libkova-missing.so" : "Failed to load libkova-missing.so");
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_FALSE(exists(temp_.cache()));
}

TEST_F(InstallerDownload, SlowBodyReportsAtMostEveryHundredMilliseconds) {
  // The server takes at least 40 x 15 ms over the body, so progress events
  // between the start and the end must appear; their spacing is checked on the
  // recorded times by check_event_stream.
  HttpReply known = testing::ok_reply(patterned(40 * 4096));
  known.pace = 15ms;
  known.pace_block = 4096;
  HttpReply unknown = testing::reply_with_length("", patterned(40 * 4096));
  unknown.pace = 15ms;
  unknown.pace_block = 4096;
  server_.route("/known", known);
  server_.route("/unknown", unknown);

  const auto with_size = download("/known", final_path());
  ASSERT_TRUE(with_size.result.ok()) << with_size.result.error();
  ASSERT_GE(with_size.events.size(), 2u);
  double last_percent = 0.0;
  for (std::size_t i = 0; i + 1 < with_size.events.size(); ++i) {
    const auto payload = nlohmann::json::parse(with_size.events[i].payload);
    EXPECT_EQ(payload["total"], 40 * 4096);
    EXPECT_GE(payload["percent"].get<double>(), last_percent);
    last_percent = payload["percent"].get<double>();
  }

  const auto without_size = download("/unknown", final_path());
  ASSERT_TRUE(without_size.result.ok()) << without_size.result.error();
  ASSERT_GE(without_size.events.size(), 2u);
  for (std::size_t i = 0; i + 1 < without_size.events.size(); ++i) {
    const auto payload = nlohmann::json::parse(without_size.events[i].payload);
    EXPECT_EQ(payload["total"], 0);
    EXPECT_EQ(payload["percent"], 0.0);
  }
  EXPECT_EQ(final_event(without_size)["total"], 40 * 4096);
}

}  // namespace
}  // namespace kova::updater
