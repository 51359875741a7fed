// The content security policy and the fetch scope, for the default loopback build and for an
// https production build.
#include <gtest/gtest.h>

#include "lib/web/csp.hpp"
#include "lib/web/scope.hpp"
#include "tests/row_label.hpp"

using namespace torvex::web;

namespace {
// In `kProd` the two sites have different hosts. In `kDefault` they share one origin and the
// second differs only by its path, which shows whether a path leaks into places meant for origins.
const Sites kProd{site_from_url("https://torvex.example"), site_from_url("https://bralen.example")};
const Sites kDefault{site_from_url("http://127.0.0.1:8787"), site_from_url("http://127.0.0.1:8787/bralen")};
}  // namespace

// The whole text is compared, so the order of directives and of the sources in them counts too.
// The two sites are not treated alike: both may be connected to, with their subdomains, but only
// the first appears in `default-src` and `frame-src` and gets a `wss:` entry for its subdomains.
TEST(Csp, ProductionPolicyIsExact) {
  EXPECT_EQ(content_security_policy(kProd),
            "default-src 'self' http://localhost/torvex https://torvex.example; "
            "connect-src 'self' http://localhost http://localhost:* http://127.0.0.1 http://127.0.0.1:* "
            "ws://localhost:* wss://localhost:* https://torvex.example https://*.torvex.example "
            "https://bralen.example https://*.bralen.example wss://*.torvex.example; "
            "img-src 'self' data: https: http://localhost http://localhost:* http://127.0.0.1:*; "
            "script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "frame-src http://localhost/torvex/* https://torvex.example/*");
}

TEST(Csp, LoopbackBuildUsesTheOriginsAsGiven) {
  const auto csp = content_security_policy(kDefault);
  EXPECT_TRUE(csp.starts_with("default-src 'self' http://localhost/torvex http://127.0.0.1:8787; ")) << csp;
  EXPECT_TRUE(csp.ends_with("frame-src http://localhost/torvex/* http://127.0.0.1:8787/*")) << csp;
  EXPECT_EQ(csp.find("/bralen"), std::string::npos) << "origins carry no path";
}

// The second site's patterns come first, then the first site's, then the loopback ones. Each host
// needs two patterns: `*.` does not cover the bare name, and a pattern without a port stands for
// the default port only, which is why the loopback hosts also have `:*`.
TEST(Scope, EightPatternsInOrder) {
  std::vector<std::string> texts;
  for (const auto& p : fetch_scope(kProd)) texts.push_back(p.text());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"https://bralen.example/*", "https://*.bralen.example/*",
                                      "https://torvex.example/*", "https://*.torvex.example/*", "http://localhost/*",
                                      "http://localhost:*/*", "http://127.0.0.1/*", "http://127.0.0.1:*/*"}));
}

struct ScopeCase {
  const char* label;
  const char* url;
  bool allowed;
};

class ScopeUrls : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeUrls, MatchOnlyWhatTheyReallyAre) {
  const auto scope = fetch_scope(kProd);
  auto r = check_scope(scope, GetParam().url);
  EXPECT_EQ(r.has_value(), GetParam().allowed) << GetParam().url;
  if (!r) {
    EXPECT_EQ(r.error(), std::string("url not allowed on the configured scope: ") + GetParam().url);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScopeUrls,
    ::testing::Values(ScopeCase{"SiteApi", "https://torvex.example/backend/api/version", true},
                      ScopeCase{"SiteWithoutPath", "https://torvex.example", true},
                      ScopeCase{"SiteSubdomain", "https://api.torvex.example/x", true},
                      ScopeCase{"SiteDeepSubdomain", "https://a.b.c.torvex.example/", true},
                      ScopeCase{"AuthSite", "https://bralen.example/api/login", true},
                      ScopeCase{"AuthSubdomain", "https://eu.bralen.example/", true},
                      ScopeCase{"UpperCaseSchemeAndHost", "HTTPS://TORVEX.EXAMPLE/Path", true},
                      ScopeCase{"ExplicitDefaultPort", "https://torvex.example:443/", true},
                      ScopeCase{"Localhost", "http://localhost/x", true},
                      ScopeCase{"LocalhostPort", "http://localhost:8787/x", true},
                      ScopeCase{"LoopbackPort1", "http://127.0.0.1:1/", true},
                      ScopeCase{"LoopbackDefaultPort", "http://127.0.0.1/", true},
                      ScopeCase{"UpperCaseLocalhost", "http://LOCALHOST:5173/", true},
                      ScopeCase{"LoopbackAsNumber", "http://2130706433:8787/", true},
                      ScopeCase{"LoopbackHexPart", "http://0x7f.0.0.1:8787/", true},
                      ScopeCase{"LoopbackPercentEncoded", "http://127.0.0.%31:8787/", true},
                      ScopeCase{"Backslashes", "http:\\\\127.0.0.1:8787\\api", true},
                      ScopeCase{"SurroundingSpaces", "  http://127.0.0.1:8787/  ", true},
                      // refused
                      ScopeCase{"SitePlainHttp", "http://torvex.example/", false},
                      ScopeCase{"SiteOtherPort", "https://torvex.example:8443/", false},
                      ScopeCase{"SiteAsSubdomainOfOther", "https://torvex.example.evil.example/", false},
                      ScopeCase{"SiteNameWithPrefix", "https://eviltorvex.example/", false},
                      ScopeCase{"SiteAsUserName", "https://torvex.example@evil.example/", false},
                      ScopeCase{"Credentials", "https://user:pw@torvex.example/", false},
                      ScopeCase{"TrailingDot", "https://torvex.example./", false},
                      ScopeCase{"PunycodeLookalike", "https://xn--torvex.example.evil/", false},
                      ScopeCase{"EncodedDot", "https://torvex%2eexample.evil/", false},
                      ScopeCase{"BackslashBeforeAt", "https://evil.example\\@torvex.example/", false},
                      ScopeCase{"HashBeforeAt", "https://evil.example#@torvex.example/", false},
                      ScopeCase{"QuestionMarkBeforeAt", "https://evil.example?@torvex.example/", false},
                      ScopeCase{"SiteInPath", "https://evil.example/torvex.example", false},
                      ScopeCase{"LocalhostHttps", "https://localhost/", false},
                      ScopeCase{"LoopbackHttps", "https://127.0.0.1/", false},
                      ScopeCase{"OtherLoopbackAddress", "http://127.0.0.2:8787/", false},
                      ScopeCase{"OtherLoopbackNetwork", "http://127.1.0.1/", false},
                      ScopeCase{"Ipv6Loopback", "http://[::1]:8787/", false},
                      ScopeCase{"LocalhostAsSubdomain", "http://localhost.evil.example/", false},
                      ScopeCase{"LoopbackAsSubdomain", "http://127.0.0.1.nip.io/", false},
                      ScopeCase{"WebSocketScheme", "ws://localhost:8787/", false},
                      ScopeCase{"FileScheme", "file:///etc/passwd", false},
                      ScopeCase{"AppScheme", "torvex://localhost/", false},
                      ScopeCase{"JavascriptScheme", "javascript:alert(1)", false},
                      ScopeCase{"SchemeRelative", "//torvex.example/", false}, ScopeCase{"Empty", "", false},
                      ScopeCase{"PortOutOfRange", "http://127.0.0.1:99999/", false},
                      ScopeCase{"PortNotNumber", "http://127.0.0.1:80a/", false},
                      ScopeCase{"AddressOutOfRange", "http://256.0.0.1/", false},
                      ScopeCase{"EncodedNulInHost", "http://loc%00alhost/", false},
                      ScopeCase{"NonAsciiLookalike", "https://t\xc3\xb6rvex.example/", false}),
    torvex::tests::RowLabel{});

// The caller must contact the URL that `check_scope` returns, not the text it was given, so that
// the address checked and the address used are the same one.
TEST(Scope, NormalisedUrlIsWhatGetsContacted) {
  const auto scope = fetch_scope(kDefault);
  // `0x7F.1` has two parts, and the last fills the remaining three bytes: 127.0.0.1. The backslash
  // becomes a slash, the space `%20`, and `<1>` becomes `%3C1%3E`. The fragment is dropped, as it
  // is never sent to a server.
  EXPECT_EQ(check_scope(scope, "http://0x7F.1:8787\\a b?q=<1>#frag")->serialize(),
            "http://127.0.0.1:8787/a%20b?q=%3C1%3E");
  // Port 80 is the default for http and is left out, and an empty path becomes `/`.
  EXPECT_EQ(check_scope(scope, "http://127.0.0.1:80")->serialize(), "http://127.0.0.1/");
  // The default build's site is the loopback backend itself.
  EXPECT_TRUE(check_scope(scope, "http://127.0.0.1:8787/bralen/api/x"));
  // An IPv4 address has no subdomains, so putting a label in front of the site's address must not
  // give a permitted host.
  EXPECT_FALSE(check_scope(scope, "https://sub.127.0.0.1/"));
}
