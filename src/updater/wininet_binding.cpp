// The HTTP binding on Windows: the system's WinINet, loaded by name for each
// transfer. WinINet's header is not used: the few functions and constants the
// binding calls are declared here, and the functions are reached only through
// the addresses looked up at load time.
#include "updater/wininet_dyn.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/wide_text.h"

namespace kova::updater::wininet_dyn {

namespace {

using HINTERNET = void*;

// The access type that takes the system's proxy configuration.
constexpr DWORD kOpenTypePreconfig = 0;
// Reload from the server, write nothing to the cache, and ask proxies not to
// answer from theirs: 0x80000000 | 0x04000000 | 0x00000100.
constexpr DWORD kRequestFlags = 0x84000100;
// The status code (19) as a number (0x20000000).
constexpr DWORD kQueryStatusCodeAsNumber = 0x20000013;
// The Content-Length header as text.
constexpr DWORD kQueryContentLength = 5;
// The first buffer for a header's text; a longer value is asked for again
// with the size the library reports.
constexpr DWORD kHeaderBufferBytes = 128;
constexpr DWORD kErrorInsufficientBuffer = 122;

using InternetOpenWFn = HINTERNET(WINAPI*)(const wchar_t* agent, DWORD access_type, const wchar_t* proxy,
                                           const wchar_t* proxy_bypass, DWORD flags);
using InternetOpenUrlWFn = HINTERNET(WINAPI*)(HINTERNET session, const wchar_t* url, const wchar_t* headers,
                                              DWORD headers_length, DWORD flags, DWORD_PTR context);
using HttpQueryInfoWFn = BOOL(WINAPI*)(HINTERNET request, DWORD info_level, void* buffer, DWORD* buffer_length,
                                       DWORD* index);
using InternetReadFileFn = BOOL(WINAPI*)(HINTERNET request, void* buffer, DWORD bytes_to_read, DWORD* bytes_read);
using InternetQueryDataAvailableFn = BOOL(WINAPI*)(HINTERNET request, DWORD* bytes_available, DWORD flags,
                                                   DWORD_PTR context);
using InternetCloseHandleFn = BOOL(WINAPI*)(HINTERNET handle);

// How often a transfer with limits reads its clock while it waits for the
// server.
constexpr std::chrono::milliseconds kLimitsCheckInterval{20};

bool has_limits(const TransferLimits& limits) {
  return limits.deadline.count() > 0 || (limits.least_bytes_per_window > 0 && limits.window.count() > 0);
}

bool is_http_address(std::string_view url) {
  const auto starts_with_ignoring_case = [url](std::string_view prefix) {
    return url.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), url.begin(), [](char p, char c) {
             return p == (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
           });
  };
  return starts_with_ignoring_case("http://") || starts_with_ignoring_case("https://");
}

}  // namespace

struct EntryPoints {
  InternetOpenWFn open = nullptr;
  InternetOpenUrlWFn open_url = nullptr;
  HttpQueryInfoWFn query_info = nullptr;
  InternetReadFileFn read_file = nullptr;
  InternetCloseHandleFn close_handle = nullptr;
  InternetQueryDataAvailableFn query_data_available = nullptr;
};

// A session or request handle of the library. A transfer past its limits is
// ended by closing its handle from the thread that watches the limits (the
// library's way of cancelling a call that waits for the network), so the
// handle is closed once, by whichever thread comes first, and never used
// after that.
struct InternetHandle {
  InternetHandle(const EntryPoints& entry_points, HINTERNET opened) : entry(entry_points), handle(opened) {}
  virtual ~InternetHandle() { close(); }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;

  // The handle for a call, or null once it is closed.
  HINTERNET get() {
    std::lock_guard lock(mutex);
    return handle;
  }

  void close() {
    HINTERNET closing = nullptr;
    {
      std::lock_guard lock(mutex);
      closing = std::exchange(handle, nullptr);
    }
    if (closing != nullptr) (void)entry.close_handle(closing);
  }

  EntryPoints entry;
  std::mutex mutex;
  HINTERNET handle;
};

namespace {

// Watches one request's limits on a thread of its own while the request waits
// for the server, and closes the handle that the wait is on once they are
// passed: the session while the response is awaited (the request has no
// handle yet), the request while its body is read.
class LimitsWatcher {
 public:
  LimitsWatcher(TransferLimits limits, InternetHandle* target) : watch_(std::move(limits)), target_(target) {
    thread_ = std::thread([this] { run(); });
  }
  ~LimitsWatcher() { stop(); }
  LimitsWatcher(const LimitsWatcher&) = delete;
  LimitsWatcher& operator=(const LimitsWatcher&) = delete;

  // The handle to close from now on.
  void retarget(InternetHandle* target) {
    std::lock_guard lock(mutex_);
    target_ = target;
  }

  void count(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    watch_.count(bytes);
  }

  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

  // The limits no longer hold: the transfer has ended.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (wake_.wait_for(lock, kLimitsCheckInterval, [this] { return stopping_; })) return;
      if (!watch_.expired()) continue;
      expired_ = true;
      InternetHandle* target = target_;
      lock.unlock();
      if (target != nullptr) target->close();
      return;
    }
  }

  TransferWatch watch_;
  std::mutex mutex_;
  std::condition_variable wake_;
  InternetHandle* target_;
  bool stopping_ = false;
  bool expired_ = false;
  std::thread thread_;
};

struct Request final : InternetHandle {
  Request(const EntryPoints& entry_points, HINTERNET opened, std::unique_ptr<LimitsWatcher> limits)
      : InternetHandle(entry_points, opened), watcher(std::move(limits)) {
    if (watcher) watcher->retarget(this);
  }
  // The watcher goes first: it may be about to close this handle.
  ~Request() override { end_of_limits(); }

  void end_of_limits() {
    if (watcher) watcher->stop();
  }
  bool watcher_expired() const { return watcher && watcher->expired(); }

  std::unique_ptr<LimitsWatcher> watcher;
  bool ended = false;
};

void close_internet_handle(InternetHandle* handle) { delete handle; }

}  // namespace

Result<WinInetApi> WinInetApi::load(std::string_view library_name) {
  auto library = platform::DynamicLibrary::open(std::string(library_name));
  if (!library) return fail(std::string(kLoadFailure) + std::string(library_name));

  // All looked up before any is tested.
  auto entry = std::make_unique<EntryPoints>();
  entry->open = reinterpret_cast<InternetOpenWFn>(library->symbol("InternetOpenW"));
  entry->open_url = reinterpret_cast<InternetOpenUrlWFn>(library->symbol("InternetOpenUrlW"));
  entry->query_info = reinterpret_cast<HttpQueryInfoWFn>(library->symbol("HttpQueryInfoW"));
  entry->read_file = reinterpret_cast<InternetReadFileFn>(library->symbol("InternetReadFile"));
  entry->close_handle = reinterpret_cast<InternetCloseHandleFn>(library->symbol("InternetCloseHandle"));
  entry->query_data_available =
      reinterpret_cast<InternetQueryDataAvailableFn>(library->symbol("InternetQueryDataAvailable"));
  const bool complete = entry->open && entry->open_url && entry->query_info && entry->read_file &&
                        entry->close_handle && entry->query_data_available;
  // An incomplete library is freed on the way out when `library` goes.
  if (!complete) return fail(std::string(kResolveFailure));
  return WinInetApi(std::move(*library), std::move(entry));
}

WinInetApi::WinInetApi(platform::DynamicLibrary library, std::unique_ptr<EntryPoints> entry_points)
    : entry_points_(std::move(entry_points)), library_(std::move(library)) {}

WinInetApi::WinInetApi(WinInetApi&& other) noexcept = default;
WinInetApi& WinInetApi::operator=(WinInetApi&& other) noexcept = default;

WinInetApi::~WinInetApi() = default;

SafeHandle WinInetApi::open_session(std::string_view agent) const {
  const std::wstring wide_agent = platform::win32::to_wide(agent);
  // Synchronous use, the system's proxy configuration.
  HINTERNET session = entry_points_->open(wide_agent.c_str(), kOpenTypePreconfig, nullptr, nullptr, 0);
  if (session == nullptr) return {};
  return SafeHandle(new InternetHandle(*entry_points_, session), close_internet_handle);
}

SafeHandle WinInetApi::open_url(const SafeHandle& session_handle, std::string_view url, std::string_view headers,
                                TransferLimits limits) const {
  InternetHandle* session = session_handle.get();
  if (session == nullptr || dynamic_cast<Request*>(session) != nullptr) return {};
  // The library would also open ftp: and file: addresses; the updater speaks
  // HTTP only, as with the other binding.
  if (!is_http_address(url)) return {};

  const std::wstring wide_url = platform::win32::to_wide(url);
  const std::wstring wide_headers = platform::win32::to_wide(headers);

  HINTERNET session_now = session->get();
  if (session_now == nullptr) return {};
  std::unique_ptr<LimitsWatcher> watcher;
  if (has_limits(limits)) watcher = std::make_unique<LimitsWatcher>(std::move(limits), session);

  HINTERNET opened = entry_points_->open_url(session_now, wide_url.c_str(),
                                              wide_headers.empty() ? nullptr : wide_headers.c_str(),
                                              static_cast<DWORD>(wide_headers.size()), kRequestFlags, 0);
  if (opened == nullptr) return {};
  auto* request = new Request(*entry_points_, opened, std::move(watcher));
  SafeHandle handle(request, close_internet_handle);
  // The limits ran out just as the response arrived.
  if (request->watcher && request->watcher->expired()) return {};
  return handle;
}

std::optional<std::uint32_t> WinInetApi::query_status_code(const SafeHandle& request_handle) const {
  auto* request = dynamic_cast<Request*>(request_handle.get());
  if (request == nullptr) return std::nullopt;
  HINTERNET handle = request->get();
  if (handle == nullptr) return std::nullopt;
  DWORD code = 0;
  DWORD length = sizeof code;
  if (!entry_points_->query_info(handle, kQueryStatusCodeAsNumber, &code, &length, nullptr)) return std::nullopt;
  return static_cast<std::uint32_t>(code);
}

std::optional<std::string> WinInetApi::query_content_length(const SafeHandle& request_handle) const {
  auto* request = dynamic_cast<Request*>(request_handle.get());
  if (request == nullptr) return std::nullopt;
  HINTERNET handle = request->get();
  if (handle == nullptr) return std::nullopt;
  // Read whole: a value cut to the first buffer, or taken as absent because
  // it did not fit, would pass for a smaller size or for none.
  std::vector<wchar_t> buffer(kHeaderBufferBytes / sizeof(wchar_t), L'\0');
  for (;;) {
    DWORD length = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (entry_points_->query_info(handle, kQueryContentLength, buffer.data(), &length, nullptr)) {
      const std::size_t units = std::min<std::size_t>(length / sizeof(wchar_t), buffer.size());
      return platform::win32::from_wide(std::wstring_view(buffer.data(), units));
    }
    // The length now holds the size the value needs, its terminator included.
    const std::size_t needed = length / sizeof(wchar_t) + 1;
    if (::GetLastError() != kErrorInsufficientBuffer || needed <= buffer.size()) return std::nullopt;
    buffer.assign(needed, L'\0');
  }
}

std::optional<std::size_t> WinInetApi::read(const SafeHandle& request_handle, void* buffer, std::size_t size) const {
  auto* request = dynamic_cast<Request*>(request_handle.get());
  if (request == nullptr) return std::nullopt;
  if (request->ended) return std::size_t{0};
  HINTERNET handle = request->get();
  if (handle == nullptr) return std::nullopt;
  if (size == 0) return std::size_t{0};
  DWORD wanted = size > DWORD{1} << 30 ? DWORD{1} << 30 : static_cast<DWORD>(size);
  if (request->watcher) {
    // A read fills its whole buffer before it returns, so a slow server's
    // bytes would reach the count of the limits only in large steps: wait for
    // what has arrived and take only that.
    DWORD available = 0;
    if (!entry_points_->query_data_available(handle, &available, 0, 0)) {
      request->end_of_limits();
      return std::nullopt;
    }
    if (available > 0) wanted = std::min(wanted, available);
  }
  DWORD count = 0;
  if (!entry_points_->read_file(handle, buffer, wanted, &count) || request->watcher_expired()) {
    request->end_of_limits();
    return std::nullopt;
  }
  if (count == 0) {
    request->ended = true;
    request->end_of_limits();
    return std::size_t{0};
  }
  if (request->watcher) request->watcher->count(count);
  return std::size_t{count};
}

}  // namespace kova::updater::wininet_dyn
