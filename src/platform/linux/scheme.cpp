/*
 * Answers page loads for the app's own scheme out of the embedded file table. register_app_scheme
 * gives WebKit the handler and a heap-held policy string, and each request then reaches handle,
 * which checks the URI, looks up the path, decompresses the file and replies with a response.
 * Refusals and decompression failures go through finish_text instead, so every route finishes the
 * request once.
 */
#include "platform/linux/scheme.hpp"

#include <libsoup/soup.h>

#include <cstring>

#include "lib/assets/asset_table.hpp"
#include "lib/web/navigation.hpp"
#include "platform/linux/glib_ptr.hpp"

namespace torvex::platform {
namespace {

struct SchemeState {
  std::string csp;
};

// The text is copied into the GBytes, so a caller may pass a buffer that dies on return, such as
// the error string in handle.
void finish_text(WebKitURISchemeRequest* request, int status, const char* reason, const char* text) {
  GBytesPtr bytes(g_bytes_new(text, std::strlen(text)));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto* response = webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(std::strlen(text)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void handle(WebKitURISchemeRequest* request, gpointer data) {
  const auto* state = static_cast<const SchemeState*>(data);
  // Only torvex://localhost/… is ours (the same rule the navigation policy and the bridge use).
  const char* requested = webkit_uri_scheme_request_get_uri(request);
  // The ENCODED flag leaves percent escapes as sent, so the lookup sees "%2f" and "/" as different
  // and does its own decoding. An unparsable URI gives null and ends in the 404 below.
  GUri* uri = g_uri_parse(requested, G_URI_FLAGS_ENCODED, nullptr);
  const bool ours = uri && web::is_app_uri(requested);
  // Copied because the path belongs to the GUri released on the next line. The query is not part
  // of it.
  const std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  if (!ours) return finish_text(request, 404, "Not Found", "Not Found");

  const auto found = assets::lookup(assets::ui_files(), path.empty() ? "/" : path);
  if (found.status != 200) return finish_text(request, 404, "Not Found", "Not Found");
  auto bytes = assets::decompress(*found.file);
  if (!bytes) return finish_text(request, 500, "Internal Server Error", bytes.error().c_str());

  // The GBytes wraps this string without copying it. The stream keeps its own reference, so the
  // data outlives this function and the lambda deletes it when the last reference goes.
  auto* owned = new std::string(std::move(*bytes));
  GBytesPtr gbytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(gbytes.get()));
  auto* response = webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(gbytes.get())));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string type(found.content_type);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // A history route such as "/login" is served as the index page, so it carries the policy too.
  if (found.is_html) soup_message_headers_append(headers, "Content-Security-Policy", state->csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, std::string csp) {
  // Must live on the heap, since requests arrive long after this function returns; WebKit runs the
  // destroy callback below when it lets go of the handler.
  auto* state = new SchemeState{std::move(csp)};
  webkit_web_context_register_uri_scheme(context, app_scheme, handle, state,
                                         [](gpointer p) { delete static_cast<SchemeState*>(p); });
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app_scheme);
}

}  // namespace torvex::platform
