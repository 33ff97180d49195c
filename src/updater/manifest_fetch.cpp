/*
 * Fetches a small text document over an HTTPS or loopback address and returns its body unparsed
 * once status, size and encoding pass. fetch_url_text_native sends kManifestRequestHeaders, reads
 * kManifestBlockSize blocks and fails as soon as the collected body passes kManifestMaxBytes. The
 * whole body then goes to describe_invalid_utf8, which walks it with unicode::decode_utf8 and
 * describes only the first ill-formed sequence.
 */
#include "updater/manifest_fetch.h"

#include "platform/unicode.h"
#include "updater/update_address.h"

#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

namespace kova::updater {

std::optional<std::string> describe_invalid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t length = bytes.size();
  std::size_t i = 0;
  while (i < length) {
    const std::size_t start = i;
    // decode_utf8 moves i past one sequence and gives a negative value for an ill-formed one, so
    // start..i spans its bytes.
    if (unicode::decode_utf8(bytes, i) >= 0) continue;
    // The decoder consumes the maximal ill-formed subpart; name those bytes.
    std::string sequence;
    for (std::size_t k = start; k < i; ++k) {
      char hex[4];
      // Two uppercase hex digits per byte; hex holds two digits and the terminator.
      std::snprintf(hex, sizeof hex, "%02X", s[k]);
      if (!sequence.empty()) sequence.push_back(' ');
      sequence += hex;
    }
    // A valid start that runs into the end of the text was cut off rather
    // than malformed.
    const bool cut_off = i == length && s[start] >= 0xC2 && s[start] <= 0xF4;
    return std::string(cut_off ? "incomplete sequence " : "invalid sequence ") + sequence + " at byte offset " +
           std::to_string(start);
  }
  return std::nullopt;
}

Result<std::string> fetch_url_text_native(std::string_view url, std::string_view library_name,
                                          TransferLimits limits) {
  using namespace wininet_dyn;
  if (!is_secure_update_address(url)) return fail("Update server address must use HTTPS: " + std::string(url));
  auto transfer = open_transfer(url, kManifestRequestHeaders, "Failed to connect to update server: ", library_name,
                                std::move(limits));
  if (!transfer) return fail(transfer.error());
  const WinInetApi& api = transfer->api;
  const SafeHandle& request = transfer->request;

  const auto status = api.query_status_code(request);
  if (!status || *status != 200) return fail("Update server returned HTTP " + std::to_string(status.value_or(0)));

  std::vector<char> block(kManifestBlockSize, 0);
  std::string body;
  for (;;) {
    const auto count = api.read(request, block.data(), block.size());
    if (!count) return fail("Error reading response from update server");
    if (*count == 0) break;
    body.append(block.data(), *count);
    // Tested after appending, so up to one block past the cap is held before failing; a body of
    // exactly kManifestMaxBytes passes.
    if (body.size() > kManifestMaxBytes) return fail("Update manifest response exceeded maximum size");
  }

  // Run on the whole body, so the offset counts from its first byte, a byte-order mark included.
  if (auto problem = describe_invalid_utf8(body)) return fail("Invalid UTF-8 in update manifest: " + *problem);
  return body;
}

}  // namespace kova::updater
