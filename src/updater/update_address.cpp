/*
 * Tells whether an update address may be used: any https address, or plain http to a loopback
 * host. The scheme is matched without regard to case; for http, host_of takes the host out of the
 * authority and it is compared with localhost, [::1] or a dotted-decimal 127 address checked by
 * is_loopback_ipv4.
 */
#include "updater/update_address.h"

#include <cctype>
#include <string>

namespace kova::updater {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // Only text is lowered, so prefix must already be lowercase, as both literals passed in are.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The host part of an address after its scheme, without user information or port.
std::string host_of(std::string_view rest) {
  // The authority ends at the first '/', '?' or '#'; with none, npos takes the rest.
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    // A bracketed host keeps its brackets and is not lowered; without a ']' the whole authority is
    // taken.
    return std::string(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
  }
  // The port is cut at the first ':'.
  std::string host(authority.substr(0, authority.find(':')));
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

bool is_loopback_ipv4(const std::string& host) {
  // 127.0.0.0/8 written as four decimal parts.
  if (host.rfind("127.", 0) != 0) return false;
  int parts = 0;
  std::size_t i = 0;
  while (i <= host.size()) {
    const std::size_t dot = host.find('.', i);
    const std::string part = host.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    // Each part must be one to three digits, which keeps std::stoi in range. "127.0.0.1." ends
    // with an empty part and fails; "127.1" has two parts and fails.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    if (std::stoi(part) > 255) return false;
    ++parts;
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

}  // namespace

bool is_loopback_http(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  if (!starts_with_ignoring_case(url, kHttp)) return false;
  const std::string host = host_of(url.substr(kHttp.size()));
  return host == "localhost" || host == "[::1]" || is_loopback_ipv4(host);
}

bool is_secure_update_address(std::string_view url) {
  return starts_with_ignoring_case(url, "https://") || is_loopback_http(url);
}

}  // namespace kova::updater
