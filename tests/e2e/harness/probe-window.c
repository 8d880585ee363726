// A plain GTK window for checking the window helpers:
//   probe-window TITLE WIDTH HEIGHT [maximize]
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    g_printerr("usage: %s TITLE WIDTH HEIGHT [maximize]\n", argv[0]);
    return 2;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[1]);
  gtk_window_set_default_size(GTK_WINDOW(window), atoi(argv[2]), atoi(argv[3]));
  if (argc > 4 && strcmp(argv[4], "maximize") == 0) gtk_window_maximize(GTK_WINDOW(window));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
