// The sentences a page sees when a native fetch gets no usable reply.
#include "lib/net/fetch_failure.hpp"

#include <gtest/gtest.h>

using namespace torvex;
using net::FetchFailure;

namespace {

struct Case {
  FetchFailure failure;
  const char* url;
  const char* server;
  const char* text;
};

class FetchFailureText : public ::testing::TestWithParam<Case> {};

TEST_P(FetchFailureText, NamesWhatFailedAndWhere) {
  const auto& c = GetParam();
  EXPECT_EQ(net::fetch_failure_text(c.failure, c.url, c.server), c.text);
}

constexpr const char* kTorvex = "the Torvex server";
constexpr const char* kApi = "http://127.0.0.1:8787/backend/api/bootstrap";

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchFailureText,
    ::testing::Values(
        Case{FetchFailure::refused, kApi, kTorvex,
             "Could not connect to the Torvex server at 127.0.0.1:8787 (connection refused)."},
        Case{FetchFailure::refused, "http://localhost:9/x", "",
             "Could not connect to the server at localhost:9 (connection refused)."},
        Case{FetchFailure::unreachable, "https://api.torvex.example/x", kTorvex,
             "Could not connect to the Torvex server at api.torvex.example (the network is unreachable)."},
        Case{FetchFailure::name_not_found, "https://bralen.example:8443/api/auth/login", "Bralen",
             "Could not connect to Bralen at bralen.example:8443 (the address could not be found)."},
        Case{FetchFailure::secure_channel, "https://torvex.example/backend/api/x", kTorvex,
             "Could not connect to the Torvex server at torvex.example (the secure connection could not be set up)."},
        Case{FetchFailure::dropped, kApi, kTorvex,
             "The Torvex server at 127.0.0.1:8787 closed the connection without answering."},
        Case{FetchFailure::dropped, kApi, "", "The server at 127.0.0.1:8787 closed the connection without answering."},
        Case{FetchFailure::body_cut, kApi, kTorvex,
             "The connection to the Torvex server at 127.0.0.1:8787 broke off while its reply was being read."},
        Case{FetchFailure::timed_out, kApi, kTorvex, "The Torvex server took too long to answer."},
        Case{FetchFailure::timed_out, kApi, "Bralen", "Bralen took too long to answer."},
        Case{FetchFailure::timed_out, kApi, "", "The server at 127.0.0.1:8787 took too long to answer."},
        Case{FetchFailure::bad_reply, kApi, kTorvex,
             "The Torvex server at 127.0.0.1:8787 sent a reply that could not be read."},
        Case{FetchFailure::redirect_loop, kApi, "",
             "The server at 127.0.0.1:8787 redirected the request too many times."},
        Case{FetchFailure::other, kApi, kTorvex, "Could not reach the Torvex server at 127.0.0.1:8787."},
        // A name the page should not have sent (control characters, far too long) is not used.
        Case{FetchFailure::refused, kApi, "evil\nname",
             "Could not connect to the server at 127.0.0.1:8787 (connection refused)."},
        // Default ports are left out, as the address bar shows them; an unparsable URL names no place.
        Case{FetchFailure::refused, "http://127.0.0.1:80/x", "",
             "Could not connect to the server at 127.0.0.1 (connection refused)."},
        Case{FetchFailure::refused, "not a url", kTorvex,
             "Could not connect to the Torvex server (connection refused)."}));

TEST(FetchFailureText, EveryKindIsOneSentenceWithoutTransportWording) {
  for (auto f : {FetchFailure::refused, FetchFailure::unreachable, FetchFailure::name_not_found,
                 FetchFailure::secure_channel, FetchFailure::dropped, FetchFailure::body_cut, FetchFailure::timed_out,
                 FetchFailure::bad_reply, FetchFailure::redirect_loop, FetchFailure::other}) {
    const auto text = net::fetch_failure_text(f, kApi, kTorvex);
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text.front()))) << text;
    EXPECT_EQ(text.back(), '.') << text;
    EXPECT_EQ(text.find(". "), std::string::npos) << text;
  }
  EXPECT_FALSE(net::is_server_name(std::string(65, 'x')));
  EXPECT_TRUE(net::is_server_name(std::string(64, 'x')));
}

}  // namespace
