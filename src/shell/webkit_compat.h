// WebKitGTK version differences, in one place. The bridge answers calls through
// script message handlers with replies, which arrived in 2.40; older releases
// are refused at build time rather than half supported.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "KovaBackup needs WebKitGTK 2.40 or newer (script message handlers with replies)"
#endif

namespace kova::shell::compat {

// Runs a script in the page's main world without waiting for its value.
inline void evaluate_script(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// A web context whose storage (local storage included) lives in the given
// folders instead of the process-wide defaults.
inline WebKitWebContext* new_persistent_context(const std::string& data_dir, const std::string& cache_dir) {
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

}  // namespace kova::shell::compat
