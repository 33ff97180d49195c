// The updater's run-time HTTP binding. Each transfer loads the HTTP library by
// name, resolves the entry points it needs and frees the library when the
// transfer ends, so the application runs (everything but the updater) on a
// system without it. The library is the system's own: WinINet on Windows
// (wininet_binding.cpp), libcurl on Linux (curl_binding.cpp); the build takes
// the one of its platform. Both give the transfer loops the same pull-style
// operations: open a session, open a URL (the final response's headers
// received), query the status and the Content-Length header, read the next
// block, close.
//
// Release order matters: every SafeHandle must go before the WinInetApi whose
// entry point it holds, the request before its session. Declaring them in that
// order, as locals or as the members of a Transfer, gives it on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dynamic_library.h"
#include "platform/result.h"
#include "updater/transfer_limits.h"

namespace kova::updater::wininet_dyn {

#ifdef _WIN32
inline constexpr std::string_view kLibraryName = "wininet.dll";
// Followed by the library's name.
inline constexpr std::string_view kLoadFailure = "Failed to load Windows ";
inline constexpr std::string_view kResolveFailure = "Failed to resolve WinINet API symbols";
inline constexpr std::string_view kSessionFailure = "Failed to initialize Windows HTTP session";
#else
inline constexpr std::string_view kLibraryName = "libcurl.so.4";
inline constexpr std::string_view kLoadFailure = "Failed to load ";
inline constexpr std::string_view kResolveFailure = "Failed to resolve libcurl API symbols";
inline constexpr std::string_view kSessionFailure = "Failed to initialize libcurl HTTP session";
#endif
inline constexpr std::string_view kAgent = "KovaBackup-Updater/1.1";

// A session or a request of the library; the layout is the binding's own.
struct InternetHandle;
using CloseHandleFn = void (*)(InternetHandle*);

// Owner of one session or request handle: closes it through the close entry
// point copied from the WinInetApi that opened it.
class SafeHandle {
 public:
  SafeHandle() = default;
  SafeHandle(InternetHandle* handle, CloseHandleFn close) : handle_(handle), close_(close) {}
  SafeHandle(SafeHandle&& other) noexcept;
  SafeHandle& operator=(SafeHandle&& other) noexcept;
  SafeHandle(const SafeHandle&) = delete;
  SafeHandle& operator=(const SafeHandle&) = delete;
  ~SafeHandle();

  explicit operator bool() const { return handle_ != nullptr; }
  InternetHandle* get() const { return handle_; }

 private:
  InternetHandle* handle_ = nullptr;
  CloseHandleFn close_ = nullptr;
};

// The library's entry points as resolved from the loaded file.
struct EntryPoints;

// The loaded library, owned by the one transfer that loaded it; moved, never
// copied or shared. Releasing it frees the library.
class WinInetApi {
 public:
  // kLoadFailure followed by the name when the file cannot be loaded;
  // kResolveFailure (the library freed again) when an entry point is missing.
  // The name is a parameter so that tests can name a missing file.
  static Result<WinInetApi> load(std::string_view library_name = kLibraryName);

  WinInetApi(WinInetApi&& other) noexcept;
  WinInetApi& operator=(WinInetApi&& other) noexcept;
  WinInetApi(const WinInetApi&) = delete;
  WinInetApi& operator=(const WinInetApi&) = delete;
  ~WinInetApi();

  // A session with the agent string and the system's proxy settings as the
  // library reads them (Windows: the system's configuration; libcurl: the
  // *_proxy environment variables); a null handle when it cannot be set up.
  SafeHandle open_session(std::string_view agent) const;

  // Requests the URL exactly as given, with no cache involved, redirects
  // followed and HTTPS verified against the system's certificates, and returns
  // once the final response's headers have arrived. headers holds request
  // header lines, each ended by CR LF, or nothing. The limits hold from here
  // to the end of the body. A null handle when no response could be had
  // (within the limits).
  SafeHandle open_url(const SafeHandle& session, std::string_view url, std::string_view headers,
                      TransferLimits limits = {}) const;

  // The status code of the final response; nothing when it cannot be read.
  std::optional<std::uint32_t> query_status_code(const SafeHandle& request) const;

  // The Content-Length header's value as sent, whatever its length (the
  // separator blanks after the colon left out); nothing when the header is
  // absent. A value too long for any 64-bit number is the caller's to refuse,
  // not to take as absent.
  std::optional<std::string> query_content_length(const SafeHandle& request) const;

  // Reads the next part of the body into the buffer: the count placed there,
  // 0 at the end of the body (a body that ends short of its announced length
  // ends the same way), nothing when the transfer broke or went past the
  // limits it was opened with.
  std::optional<std::size_t> read(const SafeHandle& request, void* buffer, std::size_t size) const;

 private:
  WinInetApi(platform::DynamicLibrary library, std::unique_ptr<EntryPoints> entry_points);

  std::unique_ptr<EntryPoints> entry_points_;
  std::optional<platform::DynamicLibrary> library_;
};

// One transfer's library, session and request. The members go in reverse
// order of declaration, which is the release order: request, session, library.
struct Transfer {
  WinInetApi api;
  SafeHandle session;
  SafeHandle request;
};

// Loads the library, opens a session with kAgent and requests the URL with the
// header lines, under the limits. Fails with the library's own messages,
// kSessionFailure, or connect_failure followed by the URL as passed.
Result<Transfer> open_transfer(std::string_view url, std::string_view headers, std::string_view connect_failure,
                               std::string_view library_name = kLibraryName, TransferLimits limits = {});

}  // namespace kova::updater::wininet_dyn
