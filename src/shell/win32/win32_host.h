// What the commands reach of the window on Windows: events go through the
// event hub (any thread, never waiting), the folder and file choosers are the
// system's item dialogs, and exit ends the window's loop with a code.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/host.h"
#include "shell/event_hub.h"

namespace kova::shell::win32 {

// The folder a chooser opens at for a suggested start: the start itself when
// it is an existing folder, else its nearest existing ancestor (a drive's
// root included), else "" (the dialog's own choice). '/' and '\' separate.
std::string nearest_existing_folder(const std::string& start);

class Win32Host final : public commands::Host {
 public:
  explicit Win32Host(EventHub& events) : events_(events) {}

  // What exit() does, once the window exists.
  void on_exit(std::function<void(int)> end) { end_ = std::move(end); }

  void emit(std::string_view event, std::string payload_json) override;
  std::optional<std::string> pick_folder(std::string_view title,
                                         const std::optional<std::string>& start) override;
  std::vector<std::string> pick_files(std::string_view title,
                                      const std::optional<std::string>& start) override;
  void exit(int code) override;

 private:
  EventHub& events_;
  std::function<void(int)> end_;
};

}  // namespace kova::shell::win32
