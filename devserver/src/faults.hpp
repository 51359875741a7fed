// Test aids: injected faults and the log of requests received.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util.hpp"

namespace devserver {

struct Fault {
  long long id = 0;
  std::string method;        // empty: every method but OPTIONS
  std::string path;          // exact path, or a prefix when it ends with '*'
  std::string kind;          // "status", "delay", "bad_json" or "drop"
  int status = 0;            // reply status for "status" and "bad_json"
  int delay_ms = 0;          // wait before acting; the whole effect of "delay"
  json body;                 // "status": JSON body to send instead of the default
  std::string raw_body;      // "bad_json": the text sent
  std::string content_type;  // "bad_json": its content type
  long long remaining = -1;  // requests left; -1 until cleared
  long long hits = 0;
  json to_json() const;
  bool matches(const std::string& m, const std::string& p) const;
};

class Faults {
 public:
  Result<Fault> add(const json& spec);
  // The first fault matching the request, counted as used.
  std::optional<Fault> take(const std::string& method, const std::string& path);
  json list() const;
  bool remove(long long id);
  void clear();

 private:
  mutable std::mutex mu_;
  std::vector<Fault> faults_;
  long long next_id_ = 1;
};

// The random fault profile ("chaos"): each request to the API routes, in the order they arrive,
// draws its fault from the seed and its number since chaos was switched on, so the same seed and
// the same sequence of requests give the same faults. About 10 % answer a 5xx, 3 % drop the
// connection, 5 % are answered normally after 2–25 s, 2 % get a body that is not JSON.
struct ChaosProfile {
  // Shares in parts per 10000.
  static constexpr int kStatus = 1000;
  static constexpr int kDrop = 300;
  static constexpr int kDelay = 500;
  static constexpr int kBadJson = 200;
  static constexpr int kMinDelayMs = 2000;
  static constexpr int kMaxDelayMs = 25000;
};

// The fault of request `n` (0 for the first after switching on) under `seed`; nullopt for none.
std::optional<Fault> chaos_draw(std::uint64_t seed, std::uint64_t n);

class Chaos {
 public:
  void start(std::uint64_t seed);
  void stop();
  // The next request's fault while chaos is on (counted), nullopt otherwise.
  std::optional<Fault> take();
  // {"enabled", "seed", "requests", "faults": {kind: count}}
  json state() const;

 private:
  mutable std::mutex mu_;
  bool on_ = false;
  std::uint64_t seed_ = 0;
  std::uint64_t next_ = 0;
  std::map<std::string, long long> counts_;
};

class RequestLog {
 public:
  static constexpr std::size_t kMaxEntries = 2000;
  static constexpr std::size_t kMaxBody = 16 * 1024;

  long long record(const httplib::Request& req, const std::string& fault);
  void set_status(long long id, int status);
  // Entries after `since` (an entry id), oldest first, optionally of one method and path.
  json list(long long since, const std::string& method, const std::string& path) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::deque<json> entries_;
  long long next_id_ = 1;
};

// Closes the client's connection of a request under way without sending anything.
bool drop_connection(const httplib::Request& req);
// Ends every connection clients made to `port` (our accepted sockets), busy or idle.
void end_connections(int port);

}  // namespace devserver
