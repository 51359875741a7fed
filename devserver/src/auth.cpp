/*
 * Keeps access tokens and browser sign-ins for one account in two in-memory maps, both guarded by
 * mu_. A token is found by its public id and then compared whole, while a web session is found by
 * its cookie and may carry a token of its own. Methods that use the maps take the lock themselves,
 * so none may be called with it held, except prune, which relies on its caller's lock.
 */
#include "auth.hpp"

namespace devserver {

namespace {
// Tokens look like "bt_<id>.<secret>". The id finds the record; the whole text is then compared
// in constant time, so lookups reveal nothing about the secret part.
constexpr std::size_t kMaxTokens = 10000;
constexpr std::size_t kMaxWebSessions = 1000;

// In "bt_ab12.cd" the dot is at 7, so the id is "ab12"; a missing prefix or dot gives an empty id.
std::string_view token_id(std::string_view token) {
  if (!token.starts_with("bt_")) return {};
  const auto dot = token.find('.');
  if (dot == std::string_view::npos) return {};
  return token.substr(3, dot - 3);
}
}  // namespace

// Leaves the password out.
json Account::to_json() const {
  return {{"id", id},
          {"email", email},
          {"firstName", first_name},
          {"lastName", last_name},
          {"name", first_name + " " + last_name}};
}

Auth::Auth(Account account, std::chrono::seconds token_ttl) : account_(std::move(account)), ttl_(token_ttl) {}

bool Auth::check_password(std::string_view email, std::string_view password) const {
  const bool email_ok = to_lower(email) == to_lower(account_.email);
  // Computed before the two results are combined, so a wrong e-mail doesn't skip this comparison.
  const bool password_ok = constant_time_equal(password, account_.password);
  return email_ok && password_ok;
}

std::string Auth::issue(std::optional<std::chrono::milliseconds> ttl) {
  const std::string id = random_hex(8);
  const std::string token = "bt_" + id + "." + random_hex(24);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  prune(now);
  tokens_[id] = Token{token, account_.email, now + (ttl ? *ttl : std::chrono::milliseconds(ttl_))};
  return token;
}

std::optional<std::string> Auth::verify(std::string_view token) {
  const std::string id(token_id(token));
  if (id.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  const auto it = tokens_.find(id);
  if (it == tokens_.end()) return std::nullopt;
  if (!constant_time_equal(token, it->second.secret)) return std::nullopt;
  // An expired token goes on its next use; unused ones wait for the prune in issue.
  if (std::chrono::steady_clock::now() >= it->second.expires) {
    tokens_.erase(it);
    return std::nullopt;
  }
  return it->second.email;
}

bool Auth::revoke(std::string_view token) {
  const std::string id(token_id(token));
  std::lock_guard lock(mu_);
  const auto it = tokens_.find(id);
  if (it == tokens_.end() || !constant_time_equal(token, it->second.secret)) return false;
  tokens_.erase(it);
  return true;
}

std::string Auth::open_web_session(std::string email, bool with_token) {
  // issue locks mu_, which isn't recursive, so it has to finish before the lock below.
  WebSession session{std::move(email), with_token ? issue() : std::string()};
  const std::string cookie = random_hex(24);
  std::lock_guard lock(mu_);
  // The map is sorted by cookie, so the entry dropped at the limit is an arbitrary one, not the
  // oldest.
  if (web_sessions_.size() >= kMaxWebSessions) web_sessions_.erase(web_sessions_.begin());
  web_sessions_[cookie] = std::move(session);
  return cookie;
}

std::optional<Auth::WebSession> Auth::web_session(std::string_view cookie_value) {
  std::lock_guard lock(mu_);
  for (const auto& [cookie, session] : web_sessions_)
    if (constant_time_equal(cookie, cookie_value)) return session;
  return std::nullopt;
}

// Tokens attached to the sessions stay in tokens_.
void Auth::close_web_sessions() {
  std::lock_guard lock(mu_);
  web_sessions_.clear();
}

void Auth::reset() {
  std::lock_guard lock(mu_);
  tokens_.clear();
  web_sessions_.clear();
}

// Runs before an insert, so the map holds at most kMaxTokens afterwards.
void Auth::prune(std::chrono::steady_clock::time_point now) {
  std::erase_if(tokens_, [&](const auto& entry) { return entry.second.expires <= now; });
  while (tokens_.size() >= kMaxTokens) tokens_.erase(tokens_.begin());
}

}  // namespace devserver
