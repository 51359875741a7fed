#pragma once
// Which redirects the native fetch follows, and what a request keeps when it does. The fetch scope
// is checked apart (lib/web/scope); these rules hold inside it too.

#include <string_view>

namespace torvex::net {

enum class RedirectHop {
  same_origin,   // the same scheme, host and port: the request goes on as it was
  other_origin,  // another origin: the request goes on without the user's credentials
  to_this_computer,  // from another host to this computer: refused
};

// A host that names this computer: localhost and its subdomains, 127.0.0.0/8, 0.0.0.0, ::1 and ::
// (127.0.0.0/8 also IPv4-mapped), in the form lib/web/url's parser gives.
bool is_local_host(std::string_view host);

// The hop from `from` to `to`, both absolute http(s) URLs; a URL that does not parse counts as
// another origin (the scope check refuses it anyway).
RedirectHop classify_redirect(std::string_view from, std::string_view to);

// Headers that carry the user's sign-in or the app's keys: they never follow a hop to another
// origin. Names in any case.
bool is_credential_header(std::string_view name);

}  // namespace torvex::net
