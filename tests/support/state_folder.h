// A state folder of the test's own ($XDG_STATE_HOME), so that the journals of
// temporary copies that a test's runs write, and the leftovers other runs
// sweep, are the test's alone: test programs run side by side.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/temp_journal.h"
#include "support/temp_tree.h"

namespace kova::testing {

inline constexpr const char* kStateHomeVariable = "XDG_STATE_HOME";

// Lets the journals follow $XDG_STATE_HOME. Linux reads the variable itself;
// Windows keeps the state folder in the user's profile, which no variable
// changes, so the engine is told where the journals go. A child the test
// starts calls this too, to share its parent's journals.
inline void follow_state_home_variable() {
  if constexpr (kWindows) {
    const auto home = environment(kStateHomeVariable);
    sync_engine::use_temp_journal_folder_for_testing(home ? utf8_of(path_from_utf8(*home) / "kovabackup")
                                                          : std::string());
  }
}

class ScopedStateFolder {
 public:
  ScopedStateFolder() : before_(environment(kStateHomeVariable)) {
    set_environment(kStateHomeVariable, tree_.str());
    follow_state_home_variable();
  }
  ~ScopedStateFolder() {
    set_environment(kStateHomeVariable, before_);
    follow_state_home_variable();
  }
  ScopedStateFolder(const ScopedStateFolder&) = delete;
  ScopedStateFolder& operator=(const ScopedStateFolder&) = delete;

  // Where the journals are: $XDG_STATE_HOME/kovabackup.
  std::filesystem::path journals() const { return tree_.path("kovabackup"); }

 private:
  TempTree tree_;
  std::optional<std::string> before_;
};

}  // namespace kova::testing
