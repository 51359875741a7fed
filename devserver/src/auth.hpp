// The sign-in service's accounts, access tokens and web sessions.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "util.hpp"

namespace devserver {

struct Account {
  std::string id;
  std::string email;
  std::string password;
  std::string first_name;
  std::string last_name;
  json to_json() const;
};

class Auth {
 public:
  Auth(Account account, std::chrono::seconds token_ttl);

  const Account& account() const { return account_; }

  // Checks e-mail (any letter case) and password; the password is compared in constant time.
  bool check_password(std::string_view email, std::string_view password) const;

  // A new random token for the account, valid for `ttl` (the default lifetime when absent).
  std::string issue(std::optional<std::chrono::milliseconds> ttl = std::nullopt);

  // The e-mail a live token belongs to; none for unknown, revoked or expired tokens.
  std::optional<std::string> verify(std::string_view token);

  // Revokes a token; false when it was not live.
  bool revoke(std::string_view token);

  // A browser sign-in (cookie value) with or without an access token attached.
  struct WebSession {
    std::string email;
    std::string token;  // may be empty
  };
  std::string open_web_session(std::string email, bool with_token);
  std::optional<WebSession> web_session(std::string_view cookie_value);
  void close_web_sessions();

  void reset();

 private:
  struct Token {
    std::string secret;  // the whole token text, compared in constant time
    std::string email;
    std::chrono::steady_clock::time_point expires;
  };
  void prune(std::chrono::steady_clock::time_point now);

  const Account account_;
  const std::chrono::seconds ttl_;
  std::mutex mu_;
  std::map<std::string, Token> tokens_;  // by public id (the part before the dot)
  std::map<std::string, WebSession> web_sessions_;
};

// Cookie that carries a browser's sign-in to the sign-in service.
inline constexpr const char* kSessionCookie = "bralen_session";

}  // namespace devserver
