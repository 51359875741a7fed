#pragma once
// libcurl's multi interface driven by the GLib main loop: the sockets curl asks to watch become
// fd sources, its timer a timeout source, and every transfer that ends is handed to `on_done`.
// Nothing blocks the main loop: curl resolves names on a thread of its own and does all socket
// work when a source says the socket is ready.

#include <curl/curl.h>
#include <glib.h>

#include <functional>
#include <map>

namespace torvex::platform {

class CurlLoop {
 public:
  using Done = std::function<void(CURL* easy, CURLcode result)>;

  explicit CurlLoop(Done on_done);
  ~CurlLoop();
  CurlLoop(const CurlLoop&) = delete;
  CurlLoop& operator=(const CurlLoop&) = delete;

  CURLM* multi() const { return multi_; }
  // Starts a transfer, or stops one that has not ended. Never call these from inside a curl
  // callback (a write or header function); `on_done` runs outside them and may call both.
  void add(CURL* easy);
  void remove(CURL* easy);

 private:
  static int on_socket(CURL* easy, curl_socket_t socket, int what, void* self, void* socket_data);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  static gboolean on_ready(gint fd, GIOCondition condition, gpointer self);
  static gboolean on_timeout(gpointer self);
  // Lets curl act on `socket` (CURL_SOCKET_TIMEOUT for its timer), then reports what ended.
  void drive(curl_socket_t socket, int events);

  CURLM* multi_ = nullptr;
  Done on_done_;
  guint timer_ = 0;
  std::map<curl_socket_t, guint> watches_;  // socket → its fd source
};

}  // namespace torvex::platform
