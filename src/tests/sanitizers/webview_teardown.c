// A bare WebKitGTK program, none of the app's code: one web view in a window, destroyed once its
// page has loaded. Under LeakSanitizer it shows the 192 bytes WebKit leaves behind for every
// finalized view (lsan.supp, the inspector proxy); with "keep" as argument the view lives to the
// end and nothing is reported.
//
//   gcc -g -fsanitize=address src/tests/sanitizers/webview_teardown.c -o /tmp/webview_teardown
//       $(pkg-config --cflags --libs webkit2gtk-4.1)
//   ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0
//   LSAN_OPTIONS=suppressions=src/tests/sanitizers/lsan.supp
//       xvfb-run -a dbus-run-session -- /tmp/webview_teardown [keep]
//
// (each command on one line).
//
// Not built by CMake: it is the evidence for a suppression, not a test of the app.
#include <string.h>
#include <webkit2/webkit2.h>

static gboolean destroy_window(gpointer window) {
  gtk_widget_destroy(GTK_WIDGET(window));
  return G_SOURCE_REMOVE;
}

static gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

static void quit_later(gpointer loop) { g_timeout_add_seconds(3, quit_loop, loop); }

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
  (void)view;
  if (event == WEBKIT_LOAD_FINISHED) g_idle_add(destroy_window, window);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const gboolean keep = argc > 1 && strcmp(argv[1], "keep") == 0;
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  WebKitWebContext* context = webkit_web_context_new();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (keep) {
    g_timeout_add_seconds(3, quit_loop, loop);
  } else {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    // The main loop runs on for a while after the view is gone, so nothing pending is cut short.
    g_signal_connect_swapped(window, "destroy", G_CALLBACK(quit_later), loop);
  }
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>page</p>", "about:blank");
  gtk_widget_show_all(window);
  g_main_loop_run(loop);
  g_object_unref(context);
  g_main_loop_unref(loop);
  return 0;
}
