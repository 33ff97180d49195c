/*
 * Implements the commands' reach into the window with GTK: events go straight to the event hub,
 * the choosers are native GTK dialogs parented on the window given to attach, and exit records a
 * code and quits the loop. Both pickers build their dialog through new_chooser, run it modally,
 * turn each chosen filename into UTF-8 text with forward slashes, and release the dialog whatever
 * the response. A cancelled dialog gives an empty optional or an empty list.
 */
#include "shell/gtk_host.h"

#include <string>

#include "platform/paths.h"
#include "shell/chooser_start.h"
#include "shell/main_loop.h"

namespace kova::shell {
namespace {

std::string text_of(const char* filename) {
  // Dialog results travel to the page as UTF-8 text with '/' separators.
  return platform::to_forward_slashes(platform::lossy_utf8(filename));
}

GtkFileChooserNative* new_chooser(GtkWindow* parent, std::string_view title, GtkFileChooserAction action,
                                  const std::optional<std::string>& start) {
  const std::string heading(title);
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(heading.c_str(), parent, action, nullptr, nullptr);
  // An empty start counts as none, so GTK picks the folder the dialog opens in.
  if (start && !start->empty()) {
    const std::string folder = chooser_start_folder(platform::to_native_separators(*start));
    if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
  }
  return chooser;
}

}  // namespace

void GtkHost::emit(std::string_view event, std::string payload_json) {
  events_.emit(event, std::move(payload_json));
}

std::optional<std::string> GtkHost::pick_folder(std::string_view title,
                                                const std::optional<std::string>& start) {
  GtkFileChooserNative* chooser = new_chooser(parent_, title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, start);
  std::optional<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (char* filename = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      chosen = text_of(filename);
      g_free(filename);
    }
  }
  g_object_unref(chooser);
  return chosen;
}

std::vector<std::string> GtkHost::pick_files(std::string_view title,
                                             const std::optional<std::string>& start) {
  GtkFileChooserNative* chooser = new_chooser(parent_, title, GTK_FILE_CHOOSER_ACTION_OPEN, start);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), TRUE);
  std::vector<std::string> chosen;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    for (GSList* item = files; item != nullptr; item = item->next) {
      chosen.push_back(text_of(static_cast<const char*>(item->data)));
    }
    // GTK owns the list and every name in it; both are freed only after every name is copied.
    g_slist_free_full(files, g_free);
  }
  g_object_unref(chooser);
  return chosen;
}

// The code is stored before the quit is queued, so exit_code already holds it once the loop stops.
void GtkHost::exit(int code) {
  exit_code_.store(code);
  on_main_thread([] { gtk_main_quit(); });
}

}  // namespace kova::shell
