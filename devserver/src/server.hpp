// The substitute backend's HTTP server: both services and the admin API on one loopback port.
#pragma once

#include <memory>

#include "store.hpp"

namespace devserver {

class DevServer {
 public:
  explicit DevServer(Options options);
  ~DevServer();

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
