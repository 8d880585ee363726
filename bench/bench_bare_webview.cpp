// A bare WebKitGTK program, the baseline of the start-up and soak benches.
//
//   bench_bare_webview URL
//     one maximised 1280 x 800 window with one web view on URL, nothing else
//     (bench/startup.mjs runs it with the same two WebKit switches as the shell);
//   bench_bare_webview --windows N URL
//     N windows of 640 x 480 one after another, each with its own web view on
//     URL, destroyed as soon as its page has loaded; after every 100 it prints
//     "windows-<count>" and rests a second (bench/soak.mjs samples then).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Soak {
  const char* url;
  long total;
  long opened = 0;
};

void open_next(Soak* soak);

gboolean resume(gpointer data) {
  open_next(static_cast<Soak*>(data));
  return G_SOURCE_REMOVE;
}

gboolean close_window(gpointer data) {
  gtk_widget_destroy(GTK_WIDGET(data));
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* soak = static_cast<Soak*>(data);
  g_signal_handlers_disconnect_by_data(view, data);
  g_idle_add(close_window, gtk_widget_get_toplevel(GTK_WIDGET(view)));
  if (soak->opened % 100 == 0) {
    std::printf("windows-%ld\n", soak->opened);
    std::fflush(stdout);
    if (soak->opened == soak->total) return;
    g_timeout_add(1000, resume, soak);
    return;
  }
  g_idle_add(resume, soak);
}

void open_next(Soak* soak) {
  ++soak->opened;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), soak);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), soak->url);
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--windows") == 0) {
    gtk_init(&argc, &argv);
    // A hidden window keeps the default web context's process alive between
    // the windows, as the shell's main window does.
    GtkWidget* keep = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* keep_view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(keep), keep_view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(keep_view), argv[3]);
    gtk_widget_show_all(keep);
    Soak soak{argv[3], std::atol(argv[2])};
    open_next(&soak);
    gtk_main();
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s URL | --windows N URL\n", argv[0]);
    return 64;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_maximize(GTK_WINDOW(window));
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
