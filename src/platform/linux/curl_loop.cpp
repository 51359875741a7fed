#include "platform/linux/curl_loop.hpp"

#include <glib-unix.h>

#include <utility>
#include <vector>

namespace torvex::platform {

CurlLoop::CurlLoop(Done on_done) : multi_(curl_multi_init()), on_done_(std::move(on_done)) {
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

CurlLoop::~CurlLoop() {
  for (auto& [socket, source] : watches_) g_source_remove(source);
  if (timer_) g_source_remove(timer_);
  curl_multi_cleanup(multi_);
}

void CurlLoop::add(CURL* easy) { curl_multi_add_handle(multi_, easy); }

void CurlLoop::remove(CURL* easy) { curl_multi_remove_handle(multi_, easy); }

int CurlLoop::on_socket(CURL*, curl_socket_t socket, int what, void* data, void*) {
  auto* self = static_cast<CurlLoop*>(data);
  if (auto it = self->watches_.find(socket); it != self->watches_.end()) {
    g_source_remove(it->second);
    self->watches_.erase(it);
  }
  if (what == CURL_POLL_REMOVE) return 0;
  int condition = G_IO_ERR | G_IO_HUP;
  if (what & CURL_POLL_IN) condition |= G_IO_IN;
  if (what & CURL_POLL_OUT) condition |= G_IO_OUT;
  self->watches_[socket] = g_unix_fd_add(socket, static_cast<GIOCondition>(condition), on_ready, self);
  return 0;
}

int CurlLoop::on_timer(CURLM*, long timeout_ms, void* data) {
  auto* self = static_cast<CurlLoop*>(data);
  if (self->timer_) g_source_remove(std::exchange(self->timer_, 0));
  if (timeout_ms >= 0) self->timer_ = g_timeout_add(static_cast<guint>(timeout_ms), on_timeout, self);
  return 0;
}

gboolean CurlLoop::on_ready(gint fd, GIOCondition condition, gpointer data) {
  // An error or hang-up is not passed on as CURL_CSELECT_ERR: a transfer told only that ends with
  // "select/poll returned error" and is never sent again, even when the server reset a kept
  // connection as the request arrived, which curl otherwise answers by resending on a new one.
  // Linux can report such a reset as an error alone, for an instant before the socket reads as
  // closed. Told nothing (0), curl looks at the socket itself, reads or writes, and meets the
  // reset or the end the way its own poll would let it.
  int events = 0;
  if (condition & G_IO_IN) events |= CURL_CSELECT_IN;
  if (condition & G_IO_OUT) events |= CURL_CSELECT_OUT;
  static_cast<CurlLoop*>(data)->drive(fd, events);
  // The watch stays until curl asks for another one (on_socket replaces or removes it).
  return G_SOURCE_CONTINUE;
}

gboolean CurlLoop::on_timeout(gpointer data) {
  auto* self = static_cast<CurlLoop*>(data);
  self->timer_ = 0;
  self->drive(CURL_SOCKET_TIMEOUT, 0);
  return G_SOURCE_REMOVE;
}

void CurlLoop::drive(curl_socket_t socket, int events) {
  int running = 0;
  curl_multi_socket_action(multi_, socket, events, &running);
  // Collected first, reported after: on_done may add and remove transfers.
  std::vector<std::pair<CURL*, CURLcode>> ended;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE) ended.emplace_back(message->easy_handle, message->data.result);
  }
  for (auto [easy, result] : ended) on_done_(easy, result);
}

}  // namespace torvex::platform
