// What the commands reach of the window, done with GTK: events go through the
// event hub (any thread, never waiting), folder and file choosers are the
// platform's native ones, and exit ends the event loop with a code.
#pragma once

#include <gtk/gtk.h>

#include <atomic>

#include "commands/host.h"
#include "shell/event_hub.h"

namespace kova::shell {

class GtkHost final : public commands::Host {
 public:
  explicit GtkHost(EventHub& events) : events_(events) {}

  // The window that the choosers belong to.
  void attach(GtkWindow* parent) { parent_ = parent; }

  void emit(std::string_view event, std::string payload_json) override;
  std::optional<std::string> pick_folder(std::string_view title,
                                         const std::optional<std::string>& start) override;
  std::vector<std::string> pick_files(std::string_view title,
                                      const std::optional<std::string>& start) override;
  void exit(int code) override;

  int exit_code() const { return exit_code_.load(); }

 private:
  EventHub& events_;
  GtkWindow* parent_ = nullptr;
  std::atomic<int> exit_code_{0};
};

}  // namespace kova::shell
