// What both HTTP bindings share: the handle owner and the opening of one
// transfer. The bindings themselves are curl_binding.cpp (Linux) and
// wininet_binding.cpp (Windows).
#include "updater/wininet_dyn.h"

#include <utility>

namespace kova::updater::wininet_dyn {

SafeHandle::SafeHandle(SafeHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), close_(std::exchange(other.close_, nullptr)) {}

SafeHandle& SafeHandle::operator=(SafeHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) close_(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    close_ = std::exchange(other.close_, nullptr);
  }
  return *this;
}

SafeHandle::~SafeHandle() {
  if (handle_ != nullptr) close_(handle_);
}

Result<Transfer> open_transfer(std::string_view url, std::string_view headers, std::string_view connect_failure,
                               std::string_view library_name, TransferLimits limits) {
  auto api = WinInetApi::load(library_name);
  if (!api) return fail(api.error());

  // Declared after the api so that they are closed before it, request first.
  SafeHandle session = api->open_session(kAgent);
  if (!session) return fail(std::string(kSessionFailure));

  SafeHandle request = api->open_url(session, url, headers, std::move(limits));
  if (!request) return fail(std::string(connect_failure) + std::string(url));
  return Transfer{std::move(*api), std::move(session), std::move(request)};
}

}  // namespace kova::updater::wininet_dyn
