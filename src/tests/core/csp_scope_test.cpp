// The content security policy and the fetch scope, for the default loopback build and for an
// https production build.
#include <gtest/gtest.h>

#include "lib/web/csp.hpp"
#include "lib/web/scope.hpp"

using namespace torvex::web;

namespace {
const Sites kProd{site_from_url("https://torvex.example"), site_from_url("https://bralen.example")};
const Sites kDefault{site_from_url("http://127.0.0.1:8787"), site_from_url("http://127.0.0.1:8787/bralen")};
}  // namespace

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

TEST(Scope, EightPatternsInOrder) {
  std::vector<std::string> texts;
  for (const auto& p : fetch_scope(kProd)) texts.push_back(p.text());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"https://bralen.example/*", "https://*.bralen.example/*",
                                      "https://torvex.example/*", "https://*.torvex.example/*", "http://localhost/*",
                                      "http://localhost:*/*", "http://127.0.0.1/*", "http://127.0.0.1:*/*"}));
}

struct ScopeCase {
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
    ::testing::Values(
        ScopeCase{"https://torvex.example/backend/api/version", true}, ScopeCase{"https://torvex.example", true},
        ScopeCase{"https://api.torvex.example/x", true}, ScopeCase{"https://a.b.c.torvex.example/", true},
        ScopeCase{"https://bralen.example/api/login", true}, ScopeCase{"https://eu.bralen.example/", true},
        ScopeCase{"HTTPS://TORVEX.EXAMPLE/Path", true}, ScopeCase{"https://torvex.example:443/", true},
        ScopeCase{"http://localhost/x", true}, ScopeCase{"http://localhost:8787/x", true},
        ScopeCase{"http://127.0.0.1:1/", true}, ScopeCase{"http://127.0.0.1/", true},
        ScopeCase{"http://LOCALHOST:5173/", true}, ScopeCase{"http://2130706433:8787/", true},
        ScopeCase{"http://0x7f.0.0.1:8787/", true}, ScopeCase{"http://127.0.0.%31:8787/", true},
        ScopeCase{"http:\\\\127.0.0.1:8787\\api", true}, ScopeCase{"  http://127.0.0.1:8787/  ", true},
        // refused
        ScopeCase{"http://torvex.example/", false}, ScopeCase{"https://torvex.example:8443/", false},
        ScopeCase{"https://torvex.example.evil.example/", false}, ScopeCase{"https://eviltorvex.example/", false},
        ScopeCase{"https://torvex.example@evil.example/", false}, ScopeCase{"https://user:pw@torvex.example/", false},
        ScopeCase{"https://torvex.example./", false}, ScopeCase{"https://xn--torvex.example.evil/", false},
        ScopeCase{"https://torvex%2eexample.evil/", false}, ScopeCase{"https://evil.example\\@torvex.example/", false},
        ScopeCase{"https://evil.example#@torvex.example/", false},
        ScopeCase{"https://evil.example?@torvex.example/", false},
        ScopeCase{"https://evil.example/torvex.example", false}, ScopeCase{"https://localhost/", false},
        ScopeCase{"https://127.0.0.1/", false}, ScopeCase{"http://127.0.0.2:8787/", false},
        ScopeCase{"http://127.1.0.1/", false}, ScopeCase{"http://[::1]:8787/", false},
        ScopeCase{"http://localhost.evil.example/", false}, ScopeCase{"http://127.0.0.1.nip.io/", false},
        ScopeCase{"ws://localhost:8787/", false}, ScopeCase{"file:///etc/passwd", false},
        ScopeCase{"torvex://localhost/", false}, ScopeCase{"javascript:alert(1)", false},
        ScopeCase{"//torvex.example/", false}, ScopeCase{"", false}, ScopeCase{"http://127.0.0.1:99999/", false},
        ScopeCase{"http://127.0.0.1:80a/", false}, ScopeCase{"http://256.0.0.1/", false},
        ScopeCase{"http://loc%00alhost/", false}, ScopeCase{"https://t\xc3\xb6rvex.example/", false}));

TEST(Scope, NormalisedUrlIsWhatGetsContacted) {
  const auto scope = fetch_scope(kDefault);
  EXPECT_EQ(check_scope(scope, "http://0x7F.1:8787\\a b?q=<1>#frag")->serialize(),
            "http://127.0.0.1:8787/a%20b?q=%3C1%3E");
  EXPECT_EQ(check_scope(scope, "http://127.0.0.1:80")->serialize(), "http://127.0.0.1/");
  // The default build's site is the loopback backend itself.
  EXPECT_TRUE(check_scope(scope, "http://127.0.0.1:8787/bralen/api/x"));
  EXPECT_FALSE(check_scope(scope, "https://sub.127.0.0.1/"));
}
