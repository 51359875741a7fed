/*
 * Holds three request aids: a list of faults added through JSON specs, a seeded random fault draw,
 * and a bounded log of received requests. A spec is checked field by field and stored, and a
 * matching request later gets its own copy of the fault. The log stores each request with a null
 * status and fills that in afterwards by entry id. Each of the three classes guards its state with
 * its own mutex. The functions at the end work on the process's socket descriptors directly, so
 * they share no state with the rest.
 */
#include "faults.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cstdlib>

namespace devserver {

// An empty method and a negative remaining count mark "no filter" and "no limit" inside Fault, so
// both are written as null.
json Fault::to_json() const {
  json j = {{"id", id},
            {"kind", kind},
            {"path", path},
            {"method", method.empty() ? json(nullptr) : json(method)},
            {"delay_ms", delay_ms},
            {"hits", hits},
            {"remaining", remaining < 0 ? json(nullptr) : json(remaining)}};
  // Drop and delay faults carry a status too, 200 by default, but it has no part in their effect
  // and is left out.
  if (kind == "status" || kind == "bad_json") j["status"] = status;
  if (!body.is_null()) j["body"] = body;
  return j;
}

// A fault without a method skips OPTIONS, so a broad fault leaves CORS preflights alone unless it
// names OPTIONS itself. The comparison is case-sensitive and relies on add() having stored the
// method in upper case.
bool Fault::matches(const std::string& m, const std::string& p) const {
  if (method.empty() ? m == "OPTIONS" : method != m) return false;
  if (path.ends_with('*')) return p.starts_with(std::string_view(path).substr(0, path.size() - 1));
  return p == path;
}

// Fills a local Fault and checks every field before taking the lock, so a rejected spec changes
// neither the list nor the id counter. The returned copy carries the id that remove() takes.
Result<Fault> Faults::add(const json& spec) {
  Fault f;
  auto kind = require_text(spec, "kind");
  if (!kind) return std::unexpected(kind.error());
  f.kind = *kind;
  if (f.kind != "status" && f.kind != "delay" && f.kind != "bad_json" && f.kind != "drop")
    return fail(400, "Field kind must be one of status, delay, bad_json, drop");
  auto path = require_text(spec, "path");
  if (!path) return std::unexpected(path.error());
  if (!path->starts_with("/")) return fail(400, "Field path must start with /");
  f.path = *path;
  auto method = optional_text(spec, "method");
  if (!method) return std::unexpected(method.error());
  f.method = *method;
  // The cast matters because toupper is undefined for negative char values.
  for (char& c : f.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  // Missing or null gives the fallback without a range check, so a caller can pick one outside
  // lo..hi to recognise an absent field.
  const auto number = [&](const char* field, long long lo, long long hi, long long fallback) -> Result<long long> {
    const auto it = spec.find(field);
    if (it == spec.end() || it->is_null()) return fallback;
    if (!it->is_number_integer()) return fail(400, std::string("Field ") + field + " must be a whole number");
    const long long v = it->get<long long>();
    if (v < lo || v > hi)
      return fail(
          400, std::string("Field ") + field + " must be between " + std::to_string(lo) + " and " + std::to_string(hi));
    return v;
  };
  // For kind "status" the fallback 0 lies outside 100..599, so a 0 below can only mean the field
  // was absent.
  auto status = number("status", 100, 599, f.kind == "status" ? 0 : 200);
  if (!status) return std::unexpected(status.error());
  if (f.kind == "status" && *status == 0) return fail(400, "Missing field: status");
  f.status = static_cast<int>(*status);
  auto delay = number("delay_ms", 0, 120000, 0);
  if (!delay) return std::unexpected(delay.error());
  // Zero is inside the allowed range here, so an explicit 0 is refused in the same way as an
  // absent field, but only for kind "delay".
  if (f.kind == "delay" && *delay == 0) return fail(400, "Missing field: delay_ms");
  f.delay_ms = static_cast<int>(*delay);
  // Without "times" the count is -1, which take() never lowers, so the fault stays until it is
  // removed or cleared.
  auto times = number("times", 1, 1000000, -1);
  if (!times) return std::unexpected(times.error());
  f.remaining = *times;

  if (spec.contains("body")) f.body = spec["body"];
  auto raw = optional_text(spec, "raw_body", "<!doctype html><title>Bad gateway</title><p>upstream said no");
  if (!raw) return std::unexpected(raw.error());
  f.raw_body = *raw;
  auto type = optional_text(spec, "content_type", "application/json");
  if (!type) return std::unexpected(type.error());
  f.content_type = *type;

  std::lock_guard lock(mu_);
  // Only stored faults count towards the limit; one used up by take() frees its place.
  if (faults_.size() >= 1000) return fail(400, "Too many faults; clear some first");
  f.id = next_id_++;
  faults_.push_back(f);
  return f;
}

// Faults are tried in the order they were added, so an older broad fault hides a newer, narrower
// one until it is used up or removed.
std::optional<Fault> Faults::take(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->matches(method, path)) continue;
    ++it->hits;
    // Copied before the entry may be erased, so the caller needs no lock to use it. The copy has
    // the new hit but the old remaining count: a fault with times 1 comes back with hits 1 and
    // remaining 1.
    Fault used = *it;
    if (it->remaining > 0 && --it->remaining == 0) faults_.erase(it);
    return used;
  }
  return std::nullopt;
}

json Faults::list() const {
  std::lock_guard lock(mu_);
  json out = json::array();
  for (const auto& f : faults_) out.push_back(f.to_json());
  return out;
}

bool Faults::remove(long long id) {
  std::lock_guard lock(mu_);
  // Ids are unique, so at most one entry goes; an unknown id gives false.
  return std::erase_if(faults_, [&](const Fault& f) { return f.id == id; }) > 0;
}

// The id counter is kept, so an id from before the clear never refers to a later fault.
void Faults::clear() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

namespace {

// splitmix64's finaliser: a well-spread 64-bit hash of a 64-bit number.
std::uint64_t mix(std::uint64_t x) {
  // Without this addition an input of 0 would stay 0 through all the steps below.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

std::optional<Fault> chaos_draw(std::uint64_t seed, std::uint64_t n) {
  using P = ChaosProfile;
  // Hashing n first keeps seed 1 with request 0 apart from seed 0 with request 1, which a plain
  // xor of the two would make equal.
  const std::uint64_t h = mix(seed ^ mix(n));
  // Choices within a kind need a second hash: 10000 is a multiple of 4, so h % 4 would already be
  // fixed by the roll.
  const std::uint64_t detail = mix(h);
  // The shares lie end to end: 0 to 999 is status, 1000 to 1299 drop, 1300 to 1799 delay, 1800 to
  // 1999 bad_json, and 2000 to 9999 no fault.
  const int roll = static_cast<int>(h % 10000);
  Fault f;
  f.path = "*";
  if (roll < P::kStatus) {
    static constexpr int statuses[] = {500, 502, 503, 504};
    f.kind = "status";
    f.status = statuses[detail % 4];
  } else if (roll < P::kStatus + P::kDrop) {
    f.kind = "drop";
  } else if (roll < P::kStatus + P::kDrop + P::kDelay) {
    f.kind = "delay";
    // The added 1 makes the upper bound inclusive: a remainder of 0 to 23000 gives 2000 to 25000
    // ms.
    f.delay_ms = P::kMinDelayMs + static_cast<int>(detail % (P::kMaxDelayMs - P::kMinDelayMs + 1));
  } else if (roll < P::kStatus + P::kDrop + P::kDelay + P::kBadJson) {
    // What a proxy in the way sends, or a reply cut short.
    f.kind = "bad_json";
    f.status = 200;
    f.content_type = "application/json";
    f.raw_body = detail % 2 ? "<!doctype html><title>Bad gateway</title><p>upstream said no" : "{\"deployments\": [{\"id\": ";
  } else {
    return std::nullopt;
  }
  return f;
}

// Starting again while chaos is on also restarts the numbering, so the same seed replays its
// sequence from request 0.
void Chaos::start(std::uint64_t seed) {
  std::lock_guard lock(mu_);
  on_ = true;
  seed_ = seed;
  next_ = 0;
  counts_.clear();
}

// Seed, request number and counts are kept, so state() can still report on the run that ended.
void Chaos::stop() {
  std::lock_guard lock(mu_);
  on_ = false;
}

std::optional<Fault> Chaos::take() {
  std::lock_guard lock(mu_);
  if (!on_) return std::nullopt;
  // The number is taken under the lock, so concurrent requests never share one. A request that
  // draws no fault uses up a number as well.
  auto fault = chaos_draw(seed_, next_++);
  ++counts_[fault ? fault->kind : "none"];
  return fault;
}

json Chaos::state() const {
  std::lock_guard lock(mu_);
  json faults = {{"status", 0}, {"drop", 0}, {"delay", 0}, {"bad_json", 0}};
  for (const auto& [kind, count] : counts_)
    if (kind != "none") faults[kind] = count;
  // After stop() the seed is still shown if at least one request was drawn; otherwise it is null.
  return {{"enabled", on_},
          {"seed", on_ || next_ > 0 ? json(seed_) : json(nullptr)},
          {"requests", next_},
          {"faults", faults}};
}

// Returns the id that set_status() needs once the reply is known.
long long RequestLog::record(const httplib::Request& req, const std::string& fault) {
  json headers = json::object();
  // Only these headers are logged, under lower-case keys; an absent one is left out rather than
  // stored empty.
  for (const char* name :
       {"Authorization", "X-App-ID", "X-API-Key", "X-Requested-With", "Content-Type", "Origin", "Cookie"})
    if (req.has_header(name)) headers[to_lower(name)] = req.get_header_value(name);
  const auto q = req.target.find('?');
  // A password typed into the app must not sit in a log that any local process can read back.
  std::string body = req.body.substr(0, kMaxBody);
  if (body.find("password") != std::string::npos) {
    json parsed = json::parse(req.body, nullptr, false);
    if (parsed.is_object() && parsed.contains("password")) {
      parsed["password"] = "[redacted]";
      body = parsed.dump();
    }
  }
  json entry = {{"method", req.method},
                {"path", req.path},
                {"query", q == std::string::npos ? std::string() : req.target.substr(q + 1)},
                {"headers", headers},
                {"body", body},
                {"at", iso_time(Clock::now())},
                {"status", nullptr},
                // The client's end of the connection: requests that share it came on one connection.
                {"client_port", req.remote_port},
                // The TLS version of an HTTPS connection ("TLSv1.3"); null for plain HTTP.
                {"tls", req.ssl ? json(SSL_get_version(req.ssl)) : json(nullptr)}};
  if (req.body.size() > kMaxBody) entry["body_truncated"] = true;
  if (!fault.empty()) entry["fault"] = fault;
  std::lock_guard lock(mu_);
  // Numbering and appending under one lock keep the entries in id order. The trim below drops the
  // oldest beyond 2000.
  const long long id = next_id_++;
  entry["id"] = id;
  entries_.push_back(std::move(entry));
  while (entries_.size() > kMaxEntries) entries_.pop_front();
  return id;
}

void RequestLog::set_status(long long id, int status) {
  std::lock_guard lock(mu_);
  // Searches from the newest end, where a request just answered usually is. If the entry was
  // trimmed or cleared in the meantime, nothing happens.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if ((*it)["id"] == id) {
      (*it)["status"] = status;
      return;
    }
}

json RequestLog::list(long long since, const std::string& method, const std::string& path) const {
  std::lock_guard lock(mu_);
  json out = json::array();
  for (const auto& e : entries_) {
    // The bound is exclusive, so passing the last id seen gives only newer entries; 0 gives all,
    // as ids start at 1.
    if (e["id"].get<long long>() <= since) continue;
    if (!method.empty() && e["method"] != method) continue;
    if (!path.empty()) {
      const std::string p = e["path"].get<std::string>();
      // Follows the same trailing-star rule as Fault::matches.
      if (path.ends_with('*') ? !p.starts_with(std::string_view(path).substr(0, path.size() - 1)) : p != path) continue;
    }
    out.push_back(e);
  }
  return out;
}

// Numbering goes on after a clear, so a late set_status() cannot hit a newer entry.
void RequestLog::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

namespace {

// Calls `fn(fd, local port, peer port)` for each connected IPv4 TCP socket of this process until
// it returns true; httplib does not hand its sockets out, so they are found among our descriptors.
template <typename Fn>
void each_connection(Fn&& fn) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, and the descriptor opened for this very scan.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    // These two calls do the filtering: the first fails for descriptors that are not sockets, the
    // second for listening or unconnected ones.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
    const auto* l = reinterpret_cast<const sockaddr_in*>(&local);
    const auto* p = reinterpret_cast<const sockaddr_in*>(&peer);
    if (fn(static_cast<int>(fd), ntohs(l->sin_port), ntohs(p->sin_port))) break;
  }
  closedir(dir);
}

}  // namespace

bool drop_connection(const httplib::Request& req) {
  bool done = false;
  each_connection([&](int fd, int local_port, int peer_port) {
    // Both ports must match, since every connection to the server shares the local one.
    if (local_port != req.local_port || peer_port != req.remote_port) return false;
    // Abortive close: the client sees a reset, not a reply.
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    // Shut down but not closed: httplib still owns the descriptor, and closing it here could let
    // its number be reused under httplib.
    shutdown(fd, SHUT_RDWR);
    return done = true;
  });
  return done;
}

// The callback returns false even on a match, so the scan goes on to the remaining connections.
void end_connections(int port) {
  each_connection([&](int fd, int local_port, int) {
    if (local_port == port) shutdown(fd, SHUT_RDWR);
    return false;
  });
}

}  // namespace devserver
