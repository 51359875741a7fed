// Which redirects the native fetch follows, and which headers stay behind on the way.
#include "lib/net/redirect.hpp"

#include <gtest/gtest.h>

#include "tests/row_label.hpp"

using namespace torvex;
using net::RedirectHop;

namespace {

struct Hop {
  const char* label;
  const char* from;
  const char* to;
  RedirectHop hop;
};

class Redirects : public ::testing::TestWithParam<Hop> {};

TEST_P(Redirects, AreSorted) {
  const auto& c = GetParam();
  EXPECT_EQ(net::classify_redirect(c.from, c.to), c.hop);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Redirects,
    ::testing::Values(
        Hop{"SamePlace", "https://torvex.example/a", "https://torvex.example/b?c", RedirectHop::same_origin},
        Hop{"SamePlaceDefaultPortSpelt", "https://torvex.example/a", "https://TORVEX.example:443/b",
            RedirectHop::same_origin},
        Hop{"LoopbackToItself", "http://127.0.0.1:8787/a", "http://127.0.0.1:8787/b", RedirectHop::same_origin},
        Hop{"OtherHost", "https://torvex.example/a", "https://cdn.torvex.example/a", RedirectHop::other_origin},
        Hop{"OtherScheme", "http://torvex.example/a", "https://torvex.example/a", RedirectHop::other_origin},
        Hop{"OtherPort", "https://torvex.example/a", "https://torvex.example:8443/a", RedirectHop::other_origin},
        Hop{"LocalToLocal", "http://127.0.0.1:8787/a", "http://localhost:8788/a", RedirectHop::other_origin},
        Hop{"RemoteToLocalhost", "https://torvex.example/a", "http://localhost:8787/a", RedirectHop::to_this_computer},
        Hop{"RemoteToLoopbackAddress", "https://torvex.example/a", "http://127.0.0.1/a",
            RedirectHop::to_this_computer},
        Hop{"RemoteToShortLoopback", "https://torvex.example/a", "http://127.1:9/a", RedirectHop::to_this_computer},
        Hop{"RemoteToOtherLoopback", "https://torvex.example/a", "http://127.8.9.10/a", RedirectHop::to_this_computer},
        Hop{"RemoteToDecimalLoopback", "https://torvex.example/a", "http://2130706433/a",
            RedirectHop::to_this_computer},
        Hop{"RemoteToIpv6Loopback", "https://torvex.example/a", "http://[::1]:8787/a", RedirectHop::to_this_computer},
        Hop{"RemoteToMappedLoopback", "https://torvex.example/a", "http://[::ffff:127.0.0.1]/a",
            RedirectHop::to_this_computer},
        Hop{"RemoteToLongIpv6Loopback", "https://torvex.example/a", "http://[0:0:0:0:0:0:0:1]/a",
            RedirectHop::to_this_computer},
        Hop{"RemoteToOtherIpv6", "https://torvex.example/a", "http://[2001:db8::1]/a", RedirectHop::other_origin},
        Hop{"RemoteToAnyAddress", "https://torvex.example/a", "http://0.0.0.0:8787/a", RedirectHop::to_this_computer},
        Hop{"RemoteToLocalhostSubdomain", "https://torvex.example/a", "http://api.localhost/a",
            RedirectHop::to_this_computer},
        Hop{"RemoteToLocalhostUpperCase", "https://torvex.example/a", "http://LOCALHOST./a",
            RedirectHop::to_this_computer},
        Hop{"RemoteToLookalike", "https://torvex.example/a", "https://localhost.example/a", RedirectHop::other_origin},
        Hop{"RemoteTo127Name", "https://torvex.example/a", "https://127.example/a", RedirectHop::other_origin}),
    tests::RowLabel{});

TEST(Redirects, CredentialHeadersAreTheSignInAndTheAppKeys) {
  for (const char* name : {"Authorization", "authorization", "X-API-Key", "x-api-key", "X-App-ID", "X-APP-ID"}) {
    EXPECT_TRUE(net::is_credential_header(name)) << name;
  }
  for (const char* name : {"Accept", "Content-Type", "X-Request-Id", "X-App", "Authorization2"}) {
    EXPECT_FALSE(net::is_credential_header(name)) << name;
  }
}

}  // namespace
