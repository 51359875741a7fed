// The floor we measure the app against: a bare GTK window with a WebKitGTK view, the same
// 1280 × 800 centred window, showing the same built UI files (served from a folder through a
// minimal custom scheme, no compression, no policy header, no bridge).
//   bare-window <ui-dist folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Points into argv, so it needs no freeing; main sets it before activate can start a load.
static const char *root;

// Answers each request from the folder, falling back to index.html when the path can't be read, so
// a client-side route such as /projects/1 still gets the page.
static void serve(WebKitURISchemeRequest *request, gpointer data) {
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || g_str_equal(path, "/")) path = "/index.html";
  char *file = g_build_filename(root, path, NULL);
  char *contents = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &contents, &size, NULL)) {
    g_free(file);
    g_file_get_contents(g_build_filename(root, "index.html", NULL), &contents, &size, NULL);
    // The type is chosen from path, so it must now name the file really served.
    path = "/index.html";
  } else {
    g_free(file);
  }
  // Other suffixes leave the type NULL, so no content type is stated for them.
  const char *type = g_str_has_suffix(path, ".html")  ? "text/html"
                     : g_str_has_suffix(path, ".js")  ? "text/javascript"
                     : g_str_has_suffix(path, ".css") ? "text/css"
                                                      : NULL;
  // The stream takes over contents and frees it with g_free, so it isn't freed here.
  GInputStream *stream = g_memory_input_stream_new_from_data(contents, size, g_free);
  webkit_uri_scheme_request_finish(request, stream, size, type);
  g_object_unref(stream);
}

static void activate(GtkApplication *app, gpointer data) {
  WebKitWebContext *context = webkit_web_context_new();
  // The scheme has to be registered on the same context the view is created with, before the first
  // load.
  webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  GtkWidget *window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkWidget *view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  gtk_widget_show_all(window);
}

int main(int argc, char **argv) {
  root = argc > 1 ? argv[1] : ".";
  GtkApplication *app = gtk_application_new(NULL, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  // Only the program name is passed on, as GApplication would otherwise take the folder for a file
  // to open.
  char *args[] = {argv[0], NULL};
  return g_application_run(G_APPLICATION(app), 1, args);
}
