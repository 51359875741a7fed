// torvex-devserver: the substitute platform backend and sign-in service on 127.0.0.1.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "server.hpp"

namespace {

constexpr const char* kUsage =
    "Usage: torvex-devserver [--port N] [--user EMAIL] [--password TEXT] [--step-ms N]\n"
    "                        [--token-ttl SECONDS] [--fail-every N] [--no-live-seed] [--quiet]\n"
    "                        [--chaos SEED] [--host 127.0.0.1]\n"
    "                        [--tls-cert FILE --tls-key FILE] [--keep-alive SECONDS]\n"
    "Serves the platform backend under /backend/api and the sign-in service under /bralen on\n"
    "127.0.0.1 only (port 8787 by default; --port 0 picks a free one), over plain HTTP, or over\n"
    "HTTPS with --tls-cert and --tls-key (PEM). See devserver/README.md.\n";

// The whole text must be a number: "12x" fails on the leftover character and "" because nothing
// was read. On failure `out` is left untouched.
bool parse_number(const char* text, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not reset it on success, so an earlier error would
  // make a good number fail.
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

}  // namespace

// Exits with 2 for bad options or unusable TLS files, 1 when the port cannot be bound or listening
// fails, and 0 after a normal stop or --help. Options are checked in full before the server object
// is built.
int main(int argc, char** argv) {
  devserver::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances i past the value, so it must be called just once per option. The next argument is
    // taken whatever it looks like: "--user --quiet" makes "--quiet" the user name.
    const auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::cerr << "torvex-devserver: " << arg << " needs a value\n" << kUsage;
        std::exit(2);
      }
      return argv[++i];
    };
    // Does not return on bad input, so the casts to int below only see numbers already inside the
    // given range.
    const auto number = [&](long long lo, long long hi) {
      const char* text = value();
      long long v = 0;
      if (!parse_number(text, lo, hi, v)) {
        std::cerr << "torvex-devserver: " << arg << " must be a whole number from " << lo << " to " << hi << "\n";
        std::exit(2);
      }
      return v;
    };
    if (arg == "--port")
      options.port = static_cast<int>(number(0, 65535));
    else if (arg == "--user")
      options.user = value();
    else if (arg == "--password")
      options.password = value();
    else if (arg == "--step-ms")
      options.step_ms = static_cast<int>(number(1, 600000));
    else if (arg == "--token-ttl")
      options.token_ttl_s = number(1, 365LL * 24 * 3600);
    else if (arg == "--fail-every")
      options.fail_every = static_cast<int>(number(0, 1000000));
    else if (arg == "--no-live-seed")
      options.live_seed = false;
    else if (arg == "--chaos")
      options.chaos_seed = static_cast<std::uint64_t>(number(0, devserver::kMaxChaosSeed));
    else if (arg == "--tls-cert")
      options.tls_cert = value();
    else if (arg == "--tls-key")
      options.tls_key = value();
    else if (arg == "--keep-alive")
      options.keep_alive_s = static_cast<int>(number(1, 3600));
    else if (arg == "--quiet")
      options.quiet = true;
    else if (arg == "--host") {
      // Nothing is stored here: the two accepted names change no option, and any other ends the
      // program.
      const std::string host = value();
      if (host != "127.0.0.1" && host != "localhost") {
        std::cerr << "torvex-devserver: refusing to bind " << host << "; it serves 127.0.0.1 only\n";
        return 2;
      }
    } else if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else {
      std::cerr << "torvex-devserver: unknown option " << arg << "\n" << kUsage;
      return 2;
    }
  }
  // True when exactly one of the two was given.
  if (options.tls_cert.empty() != options.tls_key.empty()) {
    std::cerr << "torvex-devserver: --tls-cert and --tls-key go together\n";
    return 2;
  }
  // An empty argument gets through value(), so it has to be caught here.
  if (options.user.empty() || options.password.empty()) {
    std::cerr << "torvex-devserver: --user and --password must not be empty\n";
    return 2;
  }

  // Writes to a closed connection must fail, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGINT and SIGTERM are taken by a waiting thread, which stops the server cleanly.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must come before any thread is started, as new threads inherit this mask. A thread with SIGINT
  // unblocked could receive it and end the process before sigwait sees it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Line buffering makes each line appear at once even when stdout is a pipe, where full buffering
  // is the norm.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  devserver::DevServer server(options);
  if (!server.tls_error().empty()) {
    std::cerr << "torvex-devserver: cannot serve HTTPS with certificate " << options.tls_cert << " and key "
              << options.tls_key << ": " << server.tls_error() << "\n";
    return 2;
  }
  // Binding is separate from listening so that the port is known before it is announced: with
  // --port 0, options.port stays 0 while this holds the real number.
  const int port = server.bind();
  if (port <= 0) {
    std::cerr << "torvex-devserver: cannot listen on 127.0.0.1:" << options.port << " (" << std::strerror(errno)
              << ")\n";
    return 1;
  }

  // Detached because listen() can also end without a signal, and joining a thread still waiting in
  // sigwait would then hang.
  std::thread([&server, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  }).detach();

  std::printf("Demo account: %s / %s\n", options.user.c_str(), options.password.c_str());
  const char* scheme = server.tls() ? "https" : "http";
  std::printf("Platform backend: %s://127.0.0.1:%d/backend/api  Sign-in service: %s://127.0.0.1:%d/bralen\n", scheme,
              port, scheme, port);
  // Tests whether a seed was given, not its value, so seed 0 is announced too.
  if (options.chaos_seed) std::printf("Chaos: random faults on every API route, seed %llu\n",
                                      static_cast<unsigned long long>(*options.chaos_seed));
  std::printf("torvex-devserver listening on %s://127.0.0.1:%d (port %d, step %d ms)\n", scheme, port, port,
              options.step_ms);
  std::fflush(stdout);
  // Blocks until the server stops, so everything a waiting program needs to read is printed and
  // flushed before it.
  const bool ok = server.listen();
  std::printf("torvex-devserver stopped\n");
  return ok ? 0 : 1;
}
