// The small-document fetch behind the update check: the page names the
// address, the native side returns the body's text unparsed once it has
// checked the status (200 only), the size (2 MiB at most) and the encoding
// (strict UTF-8, a byte-order mark kept).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "updater/transfer_limits.h"
#include "updater/wininet_dyn.h"

namespace kova::updater {

inline constexpr std::size_t kManifestBlockSize = 8 * 1024;
inline constexpr std::size_t kManifestMaxBytes = 2 * 1024 * 1024;
// Both lines end in CR LF, as the request header text is passed on whole.
inline constexpr std::string_view kManifestRequestHeaders = "Accept: application/json\r\nCache-Control: no-cache\r\n";

// The whole body as text, or the message of the first failure. A fetch that
// goes past its limits (by default the deadline of manifest_limits()) fails
// like a broken connection: "Failed to connect to update server: {url}" before
// the response's headers, "Error reading response from update server" after.
Result<std::string> fetch_url_text_native(std::string_view url,
                                          std::string_view library_name = wininet_dyn::kLibraryName,
                                          TransferLimits limits = manifest_limits());

// Nothing for well-formed UTF-8; otherwise a description of the first
// ill-formed sequence and its byte offset.
std::optional<std::string> describe_invalid_utf8(std::string_view bytes);

}  // namespace kova::updater
