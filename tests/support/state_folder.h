// A state folder of the test's own ($XDG_STATE_HOME), so that the journals of
// temporary copies that a test's runs write, and the leftovers other runs
// sweep, are the test's alone: test programs run side by side.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_tree.h"

namespace kova::testing {

class ScopedStateFolder {
 public:
  ScopedStateFolder() {
    if (const char* before = std::getenv("XDG_STATE_HOME"); before != nullptr) before_ = before;
    ::setenv("XDG_STATE_HOME", tree_.str().c_str(), 1);
  }
  ~ScopedStateFolder() {
    if (before_) {
      ::setenv("XDG_STATE_HOME", before_->c_str(), 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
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
