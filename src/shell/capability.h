// The capability table: which of the window framework's own commands
// ("plugin:<group>.<command>") the page in a given window may call. The
// application's own commands never pass through it; every framework command
// does, and one that no capability of the calling window grants is refused
// before anything runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kova::shell {

// Prefix that sets framework commands apart from the application's own.
inline constexpr std::string_view framework_command_prefix = "plugin:";

struct PermissionGroup {
  std::string name;                   // "window"
  std::string allows;                 // one line for people reading the table
  std::vector<std::string> commands;  // full names: "plugin:window.is_maximized"
};

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;  // labels the capability applies to
  std::vector<PermissionGroup> groups;
  std::vector<std::string> opener_url_schemes;  // what the opener may open
};

class CapabilityTable {
 public:
  explicit CapabilityTable(std::vector<Capability> capabilities) : capabilities_(std::move(capabilities)) {}

  bool allows(std::string_view window_label, std::string_view command) const;

  // True when a capability of the window lets the opener open this scheme
  // (compared without regard to case, given without the colon).
  bool allows_url_scheme(std::string_view window_label, std::string_view scheme) const;

  // Every command that some capability grants.
  std::vector<std::string> granted_commands() const;

  const std::vector<Capability>& capabilities() const { return capabilities_; }

  // The rejection text of a refused call.
  static std::string refusal_message(std::string_view window_label, std::string_view command);

 private:
  std::vector<Capability> capabilities_;
};

// The table of the application: one capability for the window `main`.
CapabilityTable default_capability_table();

}  // namespace kova::shell
