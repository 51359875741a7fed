// The substitute backend's HTTP server: both services and the admin API on one loopback port.
#pragma once

#include <memory>
#include <string>

#include "store.hpp"

namespace devserver {

class DevServer {
 public:
  explicit DevServer(Options options);
  ~DevServer();

  // Serving HTTPS; tls_error() says why its certificate or key could not be used (empty: fine).
  bool tls() const;
  const std::string& tls_error() const;

  // Binds 127.0.0.1 on the configured port (0: any free one); returns the port, or -1.
  int bind();
  // Serves until stop(); false if it could not serve.
  bool listen();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// True for the origins the app and its development servers run on.
bool origin_allowed(std::string_view origin);

}  // namespace devserver
