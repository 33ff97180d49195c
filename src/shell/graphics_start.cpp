#include "shell/graphics_start.h"

#include <glib.h>

#include <cstdlib>
#include <string_view>

namespace kova::shell {
namespace {

// The web engine's notice that it draws without OpenGL because GTK offers
// none: what this process asked for, so not worth a line on every start.
constexpr std::string_view kNoGlNotice = "Disabled hardware acceleration because GTK failed to initialize GL";

void pass_on_warnings(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && std::string_view(message).starts_with(kNoGlNotice)) return;
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

void start_graphics(bool gpu_available) {
  if (gpu_available) return;
  // setenv is safe here: no other thread runs yet.
  setenv("GDK_GL", "disable", 0);
  g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, pass_on_warnings, nullptr);
}

}  // namespace kova::shell
