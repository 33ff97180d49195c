// The HTTP binding on Linux: the system's libcurl, loaded at run time.
#include "updater/wininet_dyn.h"

#include "updater/update_address.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace kova::updater::wininet_dyn {

// Only the types and constants of the library's header are used here; every
// function is reached through the addresses resolved at load time.
struct EntryPoints {
  CURLcode (*global_init)(long flags);
  void (*global_cleanup)();
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  CURLcode (*easy_pause)(CURL* easy, int bitmask);
  void (*easy_cleanup)(CURL* easy);
  CURLM* (*multi_init)();
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned count, int timeout_ms, int* ready);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
  CURLMcode (*multi_cleanup)(CURLM* multi);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
};

namespace {

// The redirect limit that later libcurl versions apply by default; without a
// limit a redirect loop would hold the transfer forever.
constexpr long kMaxRedirects = 30;
// A transfer that receives nothing for this long has broken, like a receive
// time-out of the Windows library.
constexpr long kStallSeconds = 60;
// Data the library delivered ahead of the reader is held up to this much;
// beyond it the transfer is paused until the reader catches up.
constexpr std::size_t kMaxBuffered = 256 * 1024;

// The library's global set-up is reference-counted but, in older versions,
// not safe to run from two threads at once.
std::mutex& global_init_mutex() {
  static std::mutex mutex;
  return mutex;
}

template <typename Fn>
void resolve(const platform::DynamicLibrary& library, const char* name, Fn& target) {
  target = reinterpret_cast<Fn>(library.symbol(name));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

struct InternetHandle {
  virtual ~InternetHandle() = default;
};

namespace {

struct Session final : InternetHandle {
  Session(const EntryPoints& entry, std::string user_agent) : curl(entry), agent(std::move(user_agent)) {}
  ~Session() override {
    std::lock_guard lock(global_init_mutex());
    curl.global_cleanup();
  }
  EntryPoints curl;
  std::string agent;
};

// One request driven through a multi handle of its own, so that the body can
// be pulled a block at a time: the library runs only while the reader asks for
// data, and whatever it delivers meanwhile waits in `pending`.
struct Request final : InternetHandle {
  explicit Request(const EntryPoints& entry) : curl(entry) {}
  ~Request() override {
    if (multi != nullptr && easy != nullptr) curl.multi_remove_handle(multi, easy);
    if (easy != nullptr) curl.easy_cleanup(easy);
    if (multi != nullptr) curl.multi_cleanup(multi);
    if (header_list != nullptr) curl.slist_free_all(header_list);
  }

  EntryPoints curl;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;

  std::string pending;
  std::size_t pending_offset = 0;
  bool paused = false;
  bool done = false;
  bool failed = false;  // the library itself failed, not the transfer
  CURLcode result = CURLE_OK;

  // The header block being received, and the final response's once it ended.
  std::uint32_t block_status = 0;
  bool block_has_location = false;
  std::optional<std::string> block_content_length;
  bool final_headers = false;
  std::optional<std::string> content_length;

  std::optional<TransferWatch> watch;

  std::size_t buffered() const { return pending.size() - pending_offset; }

  // Consulted before each wait for the server: a transfer past its limits
  // ends as a broken one.
  bool past_limits() {
    if (!watch || !watch->expired()) return false;
    fail_library();
    return true;
  }

  // Runs the library once: waits for activity when nothing is ready, then lets
  // it make progress, and notes the end of the transfer.
  void step(bool wait) {
    if (wait) {
      if (curl.multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        fail_library();
        return;
      }
    }
    int running = 0;
    if (curl.multi_perform(multi, &running) != CURLM_OK) {
      fail_library();
      return;
    }
    int left = 0;
    while (CURLMsg* message = curl.multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE) {
        done = true;
        result = message->data.result;
      }
    }
  }

  void fail_library() {
    done = true;
    failed = true;
  }

  // A body cut off before its announced length ends like any body; every
  // other broken transfer is a failed read.
  bool ended_cleanly() const {
    if (failed) return false;
    if (result == CURLE_OK) return true;
    return result == CURLE_PARTIAL_FILE && content_length.has_value();
  }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* request = static_cast<Request*>(user);
  const std::size_t bytes = size * count;
  if (request->buffered() >= kMaxBuffered) {
    request->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (request->pending_offset == request->pending.size()) {
    request->pending.clear();
    request->pending_offset = 0;
  }
  request->pending.append(data, bytes);
  return bytes;
}

// Sees every header line of every response, redirects included, and keeps the
// headers of the response that the transfer finally delivers.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* request = static_cast<Request*>(user);
  const std::size_t bytes = size * count;
  if (request->final_headers) return bytes;  // trailers of a chunked body

  std::string_view line(data, bytes);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    request->block_status = 0;
    request->block_has_location = false;
    request->block_content_length.reset();
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      std::uint32_t code = 0;
      for (std::size_t i = space + 1; i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        code = code * 10 + static_cast<std::uint32_t>(line[i] - '0');
      }
      request->block_status = code;
    }
    return bytes;
  }

  if (line.empty()) {
    const std::uint32_t code = request->block_status;
    const bool interim = code >= 100 && code < 200;
    // The library follows every 3xx answer that names a Location.
    const bool followed = code >= 300 && code < 400 && request->block_has_location;
    if (!interim && !followed) {
      request->final_headers = true;
      request->content_length = request->block_content_length;
    }
    return bytes;
  }

  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  const std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (equals_ignoring_case(name, "Location")) {
    if (!value.empty()) request->block_has_location = true;
  } else if (equals_ignoring_case(name, "Content-Length") && !request->block_content_length) {
    request->block_content_length = std::string(value);
  }
  return bytes;
}

void close_internet_handle(InternetHandle* handle) { delete handle; }

}  // namespace

Result<WinInetApi> WinInetApi::load(std::string_view library_name) {
  auto library = platform::DynamicLibrary::open(std::string(library_name));
  if (!library) return fail(std::string(kLoadFailure) + std::string(library_name));

  auto entry = std::make_unique<EntryPoints>();
  resolve(*library, "curl_global_init", entry->global_init);
  resolve(*library, "curl_global_cleanup", entry->global_cleanup);
  resolve(*library, "curl_easy_init", entry->easy_init);
  resolve(*library, "curl_easy_setopt", entry->easy_setopt);
  resolve(*library, "curl_easy_getinfo", entry->easy_getinfo);
  resolve(*library, "curl_easy_pause", entry->easy_pause);
  resolve(*library, "curl_easy_cleanup", entry->easy_cleanup);
  resolve(*library, "curl_multi_init", entry->multi_init);
  resolve(*library, "curl_multi_add_handle", entry->multi_add_handle);
  resolve(*library, "curl_multi_remove_handle", entry->multi_remove_handle);
  resolve(*library, "curl_multi_perform", entry->multi_perform);
  resolve(*library, "curl_multi_poll", entry->multi_poll);
  resolve(*library, "curl_multi_info_read", entry->multi_info_read);
  resolve(*library, "curl_multi_cleanup", entry->multi_cleanup);
  resolve(*library, "curl_slist_append", entry->slist_append);
  resolve(*library, "curl_slist_free_all", entry->slist_free_all);

  const bool complete = entry->global_init && entry->global_cleanup && entry->easy_init && entry->easy_setopt &&
                        entry->easy_getinfo && entry->easy_pause && entry->easy_cleanup && entry->multi_init &&
                        entry->multi_add_handle && entry->multi_remove_handle && entry->multi_perform &&
                        entry->multi_poll && entry->multi_info_read && entry->multi_cleanup &&
                        entry->slist_append && entry->slist_free_all;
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
  {
    std::lock_guard lock(global_init_mutex());
    // A failed set-up undoes its own count, so there is nothing to clean up.
    if (entry_points_->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return {};
  }
  // From here the session's destructor undoes the set-up.
  return SafeHandle(new Session(*entry_points_, std::string(agent)), close_internet_handle);
}

SafeHandle WinInetApi::open_url(const SafeHandle& session_handle, std::string_view url, std::string_view headers,
                                TransferLimits limits) const {
  const auto* session = dynamic_cast<const Session*>(session_handle.get());
  if (session == nullptr) return {};
  const EntryPoints& curl = *entry_points_;

  auto* request = new Request(curl);
  SafeHandle handle(request, close_internet_handle);
  request->multi = curl.multi_init();
  request->easy = curl.easy_init();
  if (request->multi == nullptr || request->easy == nullptr) return {};

  while (!headers.empty()) {
    std::size_t end = headers.find("\r\n");
    const std::string line(headers.substr(0, end));
    headers.remove_prefix(end == std::string_view::npos ? headers.size() : end + 2);
    if (line.empty()) continue;
    curl_slist* extended = curl.slist_append(request->header_list, line.c_str());
    if (extended == nullptr) return {};
    request->header_list = extended;
  }
  // The library keeps no cache; a proxy on the way is asked not to answer from
  // its own.
  curl_slist* extended = curl.slist_append(request->header_list, "Pragma: no-cache");
  if (extended == nullptr) return {};
  request->header_list = extended;

  CURL* easy = request->easy;
  const std::string url_text(url);
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl.easy_setopt(easy, option, value) == CURLE_OK; };
  set(CURLOPT_URL, url_text.c_str());
  set(CURLOPT_USERAGENT, session->agent.c_str());
  set(CURLOPT_HTTPHEADER, request->header_list);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never leaves verified HTTPS; only a loopback address may use
  // plain HTTP (see update_address.h).
  set(CURLOPT_REDIR_PROTOCOLS_STR, is_loopback_http(url) ? "http,https" : "https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(request));
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(request));
  if (!ok) return {};
  if (curl.multi_add_handle(request->multi, easy) != CURLM_OK) {
    curl.easy_cleanup(std::exchange(request->easy, nullptr));
    return {};
  }

  request->watch.emplace(std::move(limits));
  request->step(false);
  while (!request->final_headers && !request->done && !request->past_limits()) request->step(true);
  if (!request->final_headers) return {};
  return handle;
}

std::optional<std::uint32_t> WinInetApi::query_status_code(const SafeHandle& request_handle) const {
  const auto* request = dynamic_cast<const Request*>(request_handle.get());
  if (request == nullptr || !request->final_headers) return std::nullopt;
  long code = 0;
  if (entry_points_->easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(code);
}

std::optional<std::string> WinInetApi::query_content_length(const SafeHandle& request_handle) const {
  const auto* request = dynamic_cast<const Request*>(request_handle.get());
  if (request == nullptr || !request->content_length) return std::nullopt;
  return request->content_length;
}

std::optional<std::size_t> WinInetApi::read(const SafeHandle& request_handle, void* buffer,
                                            std::size_t size) const {
  auto* request = dynamic_cast<Request*>(request_handle.get());
  if (request == nullptr) return std::nullopt;
  for (;;) {
    if (request->buffered() > 0) {
      const std::size_t count = std::min(size, request->buffered());
      std::memcpy(buffer, request->pending.data() + request->pending_offset, count);
      request->pending_offset += count;
      if (request->watch) request->watch->count(count);
      return count;
    }
    if (request->paused) {
      // Resuming may hand over the held-back data before it returns.
      request->paused = false;
      if (entry_points_->easy_pause(request->easy, CURLPAUSE_CONT) != CURLE_OK) request->fail_library();
      continue;
    }
    if (request->done) {
      if (request->ended_cleanly()) return std::size_t{0};
      return std::nullopt;
    }
    if (request->past_limits()) return std::nullopt;
    request->step(true);
  }
}

}  // namespace kova::updater::wininet_dyn
