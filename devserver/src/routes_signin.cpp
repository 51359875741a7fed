// The sign-in service's routes: sign in, who am I, sign out, and its landing page.
#include "server_impl.hpp"

namespace devserver {

namespace {

// Returns the value of the first cookie with this name, or an empty string when there is none. For
// "a=1; sid=xyz" and the name "sid" the second piece gives "xyz".
std::string cookie_of(const httplib::Request& req, std::string_view name) {
  const std::string all = req.get_header_value("Cookie");
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find(';', pos);
    if (end == std::string::npos) end = all.size();
    // A view into all, which is why the match is copied into a string before it is returned.
    std::string_view part(all.data() + pos, end - pos);
    while (part.starts_with(' ')) part.remove_prefix(1);
    // The size is tested before the character after the name is read. Requiring = there keeps
    // "sid" from matching "sid2=x".
    if (part.starts_with(name) && part.size() > name.size() && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

}  // namespace

void DevServer::Impl::routes_signin() {
  const std::string api = "/bralen/api";
  // Signing in gives a bearer token and opens no web session, so no cookie is set.
  route("POST", api + "/auth/login", Access::Open, [this](const httplib::Request& req) -> Result<Reply> {
    auto body = parse_object(req.body, false);
    if (!body) return std::unexpected(body.error());
    auto email = require_text(*body, "email");
    if (!email) return std::unexpected(email.error());
    auto password = require_text(*body, "password", false);
    if (!password) return std::unexpected(password.error());
    // Checked only for its type; the value is not used further.
    if (auto app = optional_text(*body, "app"); !app) return std::unexpected(app.error());
    if (!auth.check_password(*email, *password)) return fail(401, "Invalid email or password");
    const std::string token = auth.issue();
    return Reply{200,
                 {{"accessToken", token},
                  {"tokenType", "Bearer"},
                  {"expiresIn", options.token_ttl_s},
                  {"user", auth.account().to_json()}}};
  });

  // Open because it does its own check and accepts two kinds of sign-in.
  route("GET", api + "/auth/me", Access::Open, [this](const httplib::Request& req) -> Result<Reply> {
    const std::string token = bearer_of(req);
    if (!token.empty()) {
      // A bearer decides the answer alone: a bad one gives 401 even when the request also carries
      // a valid session cookie.
      if (!auth.verify(token)) return fail(401, "Invalid or expired token");
      return Reply{200, auth.account().to_json()};
    }
    // No bearer: the browser's own sign-in, carried by the session cookie.
    const std::string cookie = cookie_of(req, kSessionCookie);
    const auto session = cookie.empty() ? std::nullopt : auth.web_session(cookie);
    if (!session) return fail(401, "Not signed in");
    json me = auth.account().to_json();
    // A web session may have been opened for another address than the account's, so its email
    // replaces the one in the account data.
    me["email"] = session->email;
    if (!session->token.empty()) me["accessToken"] = session->token;
    return Reply{200, me};
  });

  // Revokes just the token it was called with; web sessions opened by cookie stay open.
  route("POST", api + "/auth/logout", Access::Open, [this](const httplib::Request& req) -> Result<Reply> {
    const std::string token = bearer_of(req);
    if (token.empty() || !auth.revoke(token)) return fail(401, "Invalid or expired token");
    return Reply{200, {{"success", true}}};
  });

  http.Get("/bralen", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>Bralen</title><h1>Bralen account service</h1>"
        "<p>Development substitute. The API lives under /bralen/api.</p>",
        "text/html");
  });
}

}  // namespace devserver
