/*
 * Decides which framework commands and opener URL schemes a window may use by scanning the
 * capabilities in order, each of which applies only to the windows it lists by exact label.
 * Commands must match exactly, while schemes match with ASCII case folded. The default table gives
 * the window `main` only the read-only window queries, events, the background colour, the two
 * boxes and the opener for four schemes. The window changers such as maximize or set_title sit in
 * no group, so they are refused.
 */
#include "shell/capability.h"

#include <algorithm>

namespace kova::shell {
namespace {

// Only ASCII A–Z are folded, so "HTTPS" equals "https", while other bytes must be identical; texts
// of different lengths never match.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The label must match exactly and case-sensitively, so a capability with an empty window list
// applies to no window.
bool applies_to(const Capability& capability, std::string_view window_label) {
  return std::find(capability.windows.begin(), capability.windows.end(), window_label) !=
         capability.windows.end();
}

}  // namespace

// Returns true at the first capability of the window that has a group listing the command by its
// full name; with no matching capability the answer is false.
bool CapabilityTable::allows(std::string_view window_label, std::string_view command) const {
  for (const auto& capability : capabilities_) {
    if (!applies_to(capability, window_label)) continue;
    for (const auto& group : capability.groups) {
      if (std::find(group.commands.begin(), group.commands.end(), command) != group.commands.end())
        return true;
    }
  }
  return false;
}

// The scheme arrives without its colon, so "Mailto" matches the listed "mailto".
bool CapabilityTable::allows_url_scheme(std::string_view window_label, std::string_view scheme) const {
  for (const auto& capability : capabilities_) {
    if (!applies_to(capability, window_label)) continue;
    for (const auto& allowed : capability.opener_url_schemes) {
      if (same_letters(allowed, scheme)) return true;
    }
  }
  return false;
}

// Ignores which windows each capability applies to; sorting and then unique means a command
// granted by two capabilities appears once.
std::vector<std::string> CapabilityTable::granted_commands() const {
  std::vector<std::string> out;
  for (const auto& capability : capabilities_) {
    for (const auto& group : capability.groups)
      out.insert(out.end(), group.commands.begin(), group.commands.end());
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// For example: plugin:window.close not allowed on window "main" by the capability table.
std::string CapabilityTable::refusal_message(std::string_view window_label, std::string_view command) {
  return std::string(command) + " not allowed on window \"" + std::string(window_label) +
         "\" by the capability table";
}

CapabilityTable default_capability_table() {
  Capability main;
  main.identifier = "main-window";
  main.description = "What the embedded page in the main window may call of the window framework itself";
  main.windows = {"main"};
  main.groups = {
      {"application",
       "read the application's name, version and identifier",
       {"plugin:app.name", "plugin:app.version", "plugin:app.identifier"}},
      {"events",
       "listen to native events and stop listening",
       {"plugin:event.listen", "plugin:event.unlisten"}},
      {"window",
       "read-only queries of the window: label, title, sizes, positions, scale and state flags",
       {"plugin:window.label", "plugin:window.title", "plugin:window.inner_size", "plugin:window.outer_size",
        "plugin:window.inner_position", "plugin:window.outer_position", "plugin:window.scale_factor",
        "plugin:window.is_maximized", "plugin:window.is_minimized", "plugin:window.is_fullscreen",
        "plugin:window.is_focused", "plugin:window.is_visible", "plugin:window.is_resizable",
        "plugin:window.is_decorated"}},
      {"window background",
       "paint the window in the page's background colour, from the first frame of the next start on",
       {"plugin:window.set_background_color"}},
      {"dialog", "native message box and OK/Cancel question", {"plugin:dialog.message", "plugin:dialog.ask"}},
      {"opener", "open a web, mail or telephone address with the system", {"plugin:opener.open_url"}},
  };
  // Only these four schemes pass allows_url_scheme for `main`; "file" or "javascript" addresses
  // are refused by the opener.
  main.opener_url_schemes = {"http", "https", "mailto", "tel"};
  return CapabilityTable({std::move(main)});
}

}  // namespace kova::shell
