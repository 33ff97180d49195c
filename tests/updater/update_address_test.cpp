/*
 * Checks which update URLs count as secure, HTTPS or plain HTTP to a loopback host only, and that
 * fetch_url_text_native refuses a plain-HTTP address elsewhere before it connects.
 */
#include <gtest/gtest.h>

#include "updater/manifest_fetch.h"
#include "updater/update_address.h"

namespace kova::updater {
namespace {

TEST(UpdateAddress, OnlyHttpsOrLoopbackHttpIsAccepted) {
  const struct {
    const char* url;
    bool secure;
  } cases[] = {
      {"https://updates.example.com/kovabackup/latest.json", true},
      {"HTTPS://updates.example.com/x", true},
      {"http://127.0.0.1:8080/latest.json", true},
      {"http://127.1.2.3/x", true},
      {"http://localhost/x", true},
      {"http://LOCALHOST:9/x", true},
      {"http://[::1]:8080/x", true},
      {"http://updates.example.com/latest.json", false},
      {"http://127.0.0.1.evil.example/x", false},
      {"http://localhost.evil.example/x", false},
      {"http://user@evil.example/x?127.0.0.1", false},
      {"http://127.0.0.1@evil.example/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  // Only the real host counts. A host that merely begins with a loopback name fails, as does a
  // loopback name placed in the userinfo or the query. The scheme and localhost match regardless
  // of case.
  for (const auto& c : cases) EXPECT_EQ(is_secure_update_address(c.url), c.secure) << c.url;
}

TEST(UpdateAddress, PlainHttpToAnotherHostIsRefusedBeforeAnyConnection) {
  auto fetched = fetch_url_text_native("http://updates.example.invalid/kovabackup/latest.json");
  ASSERT_FALSE(fetched.ok());
  // The exact HTTPS message, and not a connection failure, shows the address was refused before
  // any attempt to reach it.
  EXPECT_EQ(fetched.error(), "Update server address must use HTTPS: http://updates.example.invalid/kovabackup/latest.json");
}

}  // namespace
}  // namespace kova::updater
