/*
 * Shows a modal GTK message and blocks until it is closed, or returns silently where GTK finds no
 * display.
 */
#include "zizo/platform/message_box.hpp"

#include <gtk/gtk.h>

#include <string>

namespace zizo::platform {

void show_message_box(std::string_view title, std::string_view text) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  std::string body(text);
  // The text is passed through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", body.c_str());
  std::string heading(title);
  gtk_window_set_title(GTK_WINDOW(dialog), heading.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace zizo::platform
