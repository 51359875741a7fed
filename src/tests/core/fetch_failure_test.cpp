// The sentences a page sees when a native fetch gets no usable reply.
#include "lib/net/fetch_failure.hpp"

#include <gtest/gtest.h>

#include "tests/row_label.hpp"

using namespace torvex;
using net::FetchFailure;

namespace {

// `server` is the page's name for the server it meant to reach, or "" when it gave none.
// `failed_url` comes last and has a default, so rows without a redirect can leave it out.
struct Case {
  const char* label;
  FetchFailure failure;
  const char* url;
  const char* server;
  const char* text;
  const char* failed_url = "";  // where redirects took the request and it failed; "" without
};

class FetchFailureText : public ::testing::TestWithParam<Case> {};

// The longer call takes the failed URL before the server name, both as text, so swapping them
// would still compile. For rows without a redirect the shorter call must give the same sentence as
// the longer one with an empty `failed_url`.
TEST_P(FetchFailureText, NamesWhatFailedAndWhere) {
  const auto& c = GetParam();
  EXPECT_EQ(net::fetch_failure_text(c.failure, c.url, c.failed_url, c.server), c.text);
  if (*c.failed_url == '\0') {
    EXPECT_EQ(net::fetch_failure_text(c.failure, c.url, c.server), c.text);
  }
}

constexpr const char* kTorvex = "the Torvex server";
// Has a port and a long path, so the rows show that a sentence names the host and port but leaves
// out the path.
constexpr const char* kApi = "http://127.0.0.1:8787/backend/api/bootstrap";

INSTANTIATE_TEST_SUITE_P(
    Cases, FetchFailureText,
    ::testing::Values(
        Case{"RefusedNamed", FetchFailure::refused, kApi, kTorvex,
             "Could not connect to the Torvex server at 127.0.0.1:8787 (connection refused)."},
        Case{"RefusedUnnamed", FetchFailure::refused, "http://localhost:9/x", "",
             "Could not connect to the server at localhost:9 (connection refused)."},
        Case{"UnreachableNamed", FetchFailure::unreachable, "https://api.torvex.example/x", kTorvex,
             "Could not connect to the Torvex server at api.torvex.example (the network is unreachable)."},
        Case{"NameNotFoundOtherService", FetchFailure::name_not_found, "https://bralen.example:8443/api/auth/login",
             "Bralen", "Could not connect to Bralen at bralen.example:8443 (the address could not be found)."},
        Case{"SecureChannelNamed", FetchFailure::secure_channel, "https://torvex.example/backend/api/x", kTorvex,
             "Could not connect to the Torvex server at torvex.example (the secure connection could not be set up)."},
        Case{"DroppedNamed", FetchFailure::dropped, kApi, kTorvex,
             "The Torvex server at 127.0.0.1:8787 closed the connection without answering."},
        Case{"DroppedUnnamed", FetchFailure::dropped, kApi, "",
             "The server at 127.0.0.1:8787 closed the connection without answering."},
        Case{"BodyCutNamed", FetchFailure::body_cut, kApi, kTorvex,
             "The connection to the Torvex server at 127.0.0.1:8787 broke off while its reply was being read."},
        Case{"TimedOutNamed", FetchFailure::timed_out, kApi, kTorvex, "The Torvex server took too long to answer."},
        Case{"TimedOutOtherService", FetchFailure::timed_out, kApi, "Bralen", "Bralen took too long to answer."},
        Case{"TimedOutUnnamed", FetchFailure::timed_out, kApi, "",
             "The server at 127.0.0.1:8787 took too long to answer."},
        Case{"BadReplyNamed", FetchFailure::bad_reply, kApi, kTorvex,
             "The Torvex server at 127.0.0.1:8787 sent a reply that could not be read."},
        Case{"RedirectLoopUnnamed", FetchFailure::redirect_loop, kApi, "",
             "The server at 127.0.0.1:8787 redirected the request too many times."},
        Case{"OtherNamed", FetchFailure::other, kApi, kTorvex, "Could not reach the Torvex server at 127.0.0.1:8787."},
        // A name the page should not have sent (control characters, far too long) is not used.
        Case{"ControlCharactersInName", FetchFailure::refused, kApi, "evil\nname",
             "Could not connect to the server at 127.0.0.1:8787 (connection refused)."},
        // Default ports are left out, as the address bar shows them; an unparsable URL names no place.
        Case{"DefaultPortLeftOut", FetchFailure::refused, "http://127.0.0.1:80/x", "",
             "Could not connect to the server at 127.0.0.1 (connection refused)."},
        Case{"UnparsableUrl", FetchFailure::refused, "not a url", kTorvex,
             "Could not connect to the Torvex server (connection refused)."},
        Case{"TooLargeNamed", FetchFailure::too_large, kApi, kTorvex,
             "The Torvex server sent a reply larger than 32 MiB."},
        Case{"TooLargeUnnamed", FetchFailure::too_large, kApi, "",
             "The server at 127.0.0.1:8787 sent a reply larger than 32 MiB."},
        // After redirects the sentence names the server that failed; the page's name for the first
        // server holds only while the redirects stayed on its origin.
        Case{"RedirectedElsewhereRefused", FetchFailure::refused, kApi, kTorvex,
             "Could not connect to the server at 127.0.0.1:9911 (connection refused).", "http://127.0.0.1:9911/moved"},
        Case{"RedirectedElsewhereTimedOut", FetchFailure::timed_out, kApi, kTorvex,
             "The server at files.torvex.example took too long to answer.", "https://files.torvex.example/a"},
        Case{"RedirectedElsewhereTooLarge", FetchFailure::too_large, kApi, kTorvex,
             "The server at localhost:9000 sent a reply larger than 32 MiB.", "http://localhost:9000/big"},
        Case{"RedirectedToOtherScheme", FetchFailure::secure_channel, "http://torvex.example/x", kTorvex,
             "Could not connect to the server at torvex.example (the secure connection could not be set up).",
             "https://torvex.example/x"},
        Case{"RedirectedOnSameServer", FetchFailure::body_cut, kApi, kTorvex,
             "The connection to the Torvex server at 127.0.0.1:8787 broke off while its reply was being read.",
             "http://127.0.0.1:8787/backend/api/v2/bootstrap"},
        Case{"RedirectedOnSameServerSpeltOtherwise", FetchFailure::dropped, kApi, "Bralen",
             "Bralen at 127.0.0.1:8787 closed the connection without answering.", "HTTP://127.0.0.1:8787/other"},
        Case{"NotRedirected", FetchFailure::refused, kApi, kTorvex,
             "Could not connect to the Torvex server at 127.0.0.1:8787 (connection refused).", kApi}),
    tests::RowLabel{});

// A refused certificate: the server, the reason and what the user can do, in words that never
// read as a connection that failed or as a refusal by this build.
INSTANTIATE_TEST_SUITE_P(
    Certificates, FetchFailureText,
    ::testing::Values(
        Case{"Untrusted", FetchFailure::certificate_untrusted, "https://localhost:8443/bralen/api/login", "Bralen",
             "Could not connect securely to Bralen at localhost:8443: its certificate was issued by an authority this "
             "computer does not trust. If your network inspects secure traffic (a company proxy or security "
             "software), ask its administrator to set up this computer for it, or try another network."},
        Case{"SelfSigned", FetchFailure::certificate_self_signed, "https://torvex.example/backend/api/x", kTorvex,
             "Could not connect securely to the Torvex server at torvex.example: it presented a self-signed "
             "certificate, which nobody vouches for. If your network inspects secure traffic (a company proxy or "
             "security software), ask its administrator to set up this computer for it, or try another network."},
        Case{"Expired", FetchFailure::certificate_expired, "https://torvex.example/backend/api/x", kTorvex,
             "Could not connect securely to the Torvex server at torvex.example: its certificate has expired. Check "
             "that this computer's date and time are right; if they are, the server's certificate needs renewing, "
             "so try again later."},
        Case{"NotYetValid", FetchFailure::certificate_not_yet_valid, "https://torvex.example:444/x", "",
             "Could not connect securely to the server at torvex.example:444: its certificate is not valid yet. "
             "Check that this computer's date and time are right."},
        Case{"WrongHost", FetchFailure::certificate_wrong_host, "https://torvex.example/backend/api/x", kTorvex,
             "Could not connect securely to the Torvex server at torvex.example: its certificate was made out for "
             "another name. Something on your network may be intercepting secure traffic; try another network, or "
             "ask its administrator."},
        Case{"RedirectedElsewhere", FetchFailure::certificate_untrusted, "https://torvex.example/x", kTorvex,
             "Could not connect securely to the server at cdn.example: its certificate was issued by an authority "
             "this computer does not trust. If your network inspects secure traffic (a company proxy or security "
             "software), ask its administrator to set up this computer for it, or try another network.",
             "https://cdn.example/x"}),
    tests::RowLabel{});

// Keeps two things in step for a refused certificate: the kind is recognised by
// `is_certificate_failure`, and its sentence cannot be mistaken for a different sort of refusal. A
// new certificate kind has to be added to this list by hand, as the loop does not find it by
// itself.
TEST(FetchFailureText, CertificateKindsAreTheRefusedCertificatesOnly) {
  for (auto f : {FetchFailure::certificate_untrusted, FetchFailure::certificate_self_signed,
                 FetchFailure::certificate_expired, FetchFailure::certificate_not_yet_valid,
                 FetchFailure::certificate_wrong_host}) {
    EXPECT_TRUE(net::is_certificate_failure(f));
    // The sign-in screen takes "forbidden", "denied", "scope" and "not allowed" for a refusal by this
    // build; a certificate sentence must not read as one.
    const auto text = net::fetch_failure_text(f, kApi, kTorvex);
    // The search is for plain substrings in lower case, so longer words count too: "scope" would
    // also be found inside "telescope".
    for (const char* word : {"forbidden", "denied", "scope", "not allowed"}) {
      EXPECT_EQ(text.find(word), std::string::npos) << text;
    }
  }
  // `secure_channel` also concerns the secure connection, but no certificate was refused there, so
  // it must stay outside the group.
  for (auto f : {FetchFailure::secure_channel, FetchFailure::refused, FetchFailure::dropped, FetchFailure::other}) {
    EXPECT_FALSE(net::is_certificate_failure(f));
  }
}

// The certificate kinds are left out of this list because their texts run to several sentences:
// after the reason they tell the user what to do.
TEST(FetchFailureText, EveryKindIsOneSentenceWithoutTransportWording) {
  for (auto f : {FetchFailure::refused, FetchFailure::unreachable, FetchFailure::name_not_found,
                 FetchFailure::secure_channel, FetchFailure::dropped, FetchFailure::body_cut, FetchFailure::timed_out,
                 FetchFailure::bad_reply, FetchFailure::redirect_loop, FetchFailure::too_large, FetchFailure::other}) {
    const auto text = net::fetch_failure_text(f, kApi, kTorvex);
    // `std::isupper` takes an int that must be in the range of unsigned char. A plain char can be
    // negative, for which the call is undefined, hence the cast.
    EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text.front()))) << text;
    EXPECT_EQ(text.back(), '.') << text;
    EXPECT_EQ(text.find(". "), std::string::npos) << text;
  }
  // 64 characters is the longest name accepted and 65 the first refused. The two lines pin the
  // limit from both sides, so moving it by one in either direction fails here.
  EXPECT_FALSE(net::is_server_name(std::string(65, 'x')));
  EXPECT_TRUE(net::is_server_name(std::string(64, 'x')));
}

}  // namespace
