/*
 * Moves the function to the heap and hands it to the default main context, which calls it once and
 * deletes it when the source finishes.
 */
#include "shell/main_loop.h"

#include <glib.h>

namespace kova::shell {

void on_main_thread(std::function<void()> function) {
  auto* heap = new std::function<void()>(std::move(function));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace kova::shell
