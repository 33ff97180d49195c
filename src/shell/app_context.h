// The application context: everything about the window and the page that is
// fixed when the program is built - identity, the one window, the capability
// table, whether the page gets the bridge, and the embedded files. It is built
// once at start-up, before the window exists, and never changes afterwards.
#pragma once

#include <string>

#include "platform/result.h"
#include "shell/assets.h"
#include "shell/capability.h"

namespace kova::shell {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // asset key of the window's content
  int width = 0;     // logical pixels, the size when not maximised
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centered = true;
  bool maximized = true;
  bool resizable = true;
};

struct AppContext {
  AppIdentity identity;
  WindowConfig window;
  CapabilityTable capabilities;
  AssetTable assets;
  AssetTable icons;
  bool inject_bridge = true;
  // The page's one origin. The host is fixed because the web view keys the
  // page's local storage by origin: changing it would lose the user's data.
  std::string scheme;
  std::string host;

  std::string origin() const { return scheme + "://" + host; }
  std::string start_url() const { return origin() + window.page; }
};

// Checks the parts against each other (the start page and the icon are
// embedded, the sizes are sane) and fails with the reason when they are not.
Result<AppContext, std::string> build_app_context();

}  // namespace kova::shell
