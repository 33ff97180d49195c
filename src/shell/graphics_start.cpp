#include "shell/graphics_start.h"

#include <dlfcn.h>
#include <glib.h>

#include <cstdlib>
#include <string_view>
#include <thread>

namespace kova::shell {
namespace {

// The web engine's notice that it draws without OpenGL because GTK offers
// none: what this process asked for, so not worth a line on every start.
constexpr std::string_view kNoGlNotice = "Disabled hardware acceleration because GTK failed to initialize GL";

void pass_on_warnings(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  if (message != nullptr && std::string_view(message).starts_with(kNoGlNotice)) return;
  g_log_default_handler(domain, level, message, nullptr);
}

// The web engine sets up an EGL display in this process before it launches
// its own processes, on the thread that also has to show the window; without
// a graphics processor that loads Mesa's software driver and its compiler
// library, a third of a second here. Done once on a thread of its own as the
// process starts, the libraries are loaded and ready when the engine asks.
// The display stays: terminating it would unload the driver again.
void warm_egl_driver() {
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (egl == nullptr) return;
  using GetDisplay = void* (*)(void*);
  using Initialize = unsigned (*)(void*, int*, int*);
  const auto get_display = reinterpret_cast<GetDisplay>(dlsym(egl, "eglGetDisplay"));
  const auto initialize = reinterpret_cast<Initialize>(dlsym(egl, "eglInitialize"));
  if (get_display == nullptr || initialize == nullptr) return;
  void* display = get_display(nullptr);  // EGL_DEFAULT_DISPLAY
  if (display != nullptr) (void)initialize(display, nullptr, nullptr);
}

}  // namespace

void start_graphics(bool gpu_available) {
  if (gpu_available) return;
  // setenv is safe here: no other thread runs yet.
  setenv("GDK_GL", "disable", 0);
  g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, pass_on_warnings, nullptr);
  std::thread(warm_egl_driver).detach();
}

}  // namespace kova::shell
