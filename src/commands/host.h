// What the commands need of the window around them. The GTK shell implements it
// for the real application, the command harness and the tests headlessly, so no
// command ever includes GTK.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kova::commands {

class Host {
 public:
  virtual ~Host() = default;

  // Sends an event to every page listener. payload_json is compact JSON text.
  // Callable from any thread; never waits for the page.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Native folder chooser with a title and an optional start folder; the chosen
  // folder, or nothing when the user cancels. Called on the event-loop thread.
  virtual std::optional<std::string> pick_folder(std::string_view title,
                                                 const std::optional<std::string>& start) = 0;

  // Native multi-file chooser; empty when the user cancels.
  virtual std::vector<std::string> pick_files(std::string_view title,
                                              const std::optional<std::string>& start) = 0;

  // Ends the application with the exit code once the event loop gets to it.
  virtual void exit(int code) = 0;
};

}  // namespace kova::commands
