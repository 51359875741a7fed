// What a page may put into a native fetch: methods and header lines.
#include <gtest/gtest.h>

#include <string>

#include "lib/net/request_rules.hpp"
#include "tests/row_label.hpp"

using namespace torvex;

namespace {

struct MethodCase {
  const char* label;
  std::string method;
  const char* error;  // "" when allowed
};

class RequestMethod : public ::testing::TestWithParam<MethodCase> {};

TEST_P(RequestMethod, IsAllowedOrRefusedByName) {
  const auto& c = GetParam();
  const auto r = net::check_request_method(c.method);
  EXPECT_EQ(r ? std::string() : r.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestMethod,
    ::testing::Values(
        MethodCase{"Get", "GET", ""}, MethodCase{"Post", "POST", ""}, MethodCase{"Patch", "PATCH", ""},
        MethodCase{"LowerCaseDelete", "delete", ""}, MethodCase{"Options", "OPTIONS", ""},
        MethodCase{"ExtensionToken", "PROPFIND", ""},
        MethodCase{"Connect", "CONNECT", "The request method \"CONNECT\" is not allowed."},
        MethodCase{"Trace", "TRACE", "The request method \"TRACE\" is not allowed."},
        MethodCase{"Track", "TRACK", "The request method \"TRACK\" is not allowed."},
        MethodCase{"MixedCaseTrace", "tRaCe", "The request method \"tRaCe\" is not allowed."},
        MethodCase{"LowerCaseConnect", "connect", "The request method \"connect\" is not allowed."},
        MethodCase{"TraceWithSuffixIsAnotherMethod", "TRACES", ""},
        MethodCase{"Empty", "", "The request method \"\" is not valid."},
        MethodCase{"Space", "GET /x", "The request method \"GET /x\" is not valid."},
        MethodCase{"LineBreak", "GET\r\nHost: evil", "The request method \"GET\\r\\nHost: evil\" is not valid."},
        MethodCase{"Nul", std::string("TRACE\0", 6), "The request method \"TRACE\\u0000\" is not valid."}),
    tests::RowLabel{});

struct HeaderCase {
  const char* label;
  std::string name;
  std::string value;
  const char* error;  // "" when allowed
};

class RequestHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(RequestHeader, IsAllowedOrRefusedByName) {
  const auto& c = GetParam();
  const auto r = net::check_request_header(c.name, c.value);
  EXPECT_EQ(r ? std::string() : r.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestHeader,
    ::testing::Values(
        // What the app's own requests carry.
        HeaderCase{"ContentType", "content-type", "application/json", ""},
        HeaderCase{"Authorization", "authorization", "Bearer t0k", ""}, HeaderCase{"AppId", "x-app-id", "", ""},
        HeaderCase{"ApiKey", "x-api-key", "k", ""},
        HeaderCase{"RequestedWith", "x-requested-with", "XMLHttpRequest", ""},
        HeaderCase{"Accept", "Accept", "*/*", ""}, HeaderCase{"AcceptLanguage", "Accept-Language", "en", ""},
        // Names close to forbidden ones are other names.
        HeaderCase{"HostPrefix", "Hostname", "x", ""}, HeaderCase{"ProxyWithoutDash", "Proxyish", "x", ""},
        HeaderCase{"SecWithoutDash", "Secret", "x", ""}, HeaderCase{"OriginSuffix", "X-Origin", "x", ""},
        // The forbidden names, in any case.
        HeaderCase{"Host", "Host", "evil.example", "The request header \"Host\" may not be set by the page."},
        HeaderCase{"HostUpperCase", "HOST", "x", "The request header \"HOST\" may not be set by the page."},
        HeaderCase{"ContentLength", "content-length", "5",
                   "The request header \"content-length\" may not be set by the page."},
        HeaderCase{"TransferEncoding", "Transfer-Encoding", "chunked",
                   "The request header \"Transfer-Encoding\" may not be set by the page."},
        HeaderCase{"AcceptCharset", "Accept-Charset", "x",
                   "The request header \"Accept-Charset\" may not be set by the page."},
        HeaderCase{"AcceptEncoding", "accept-encoding", "identity",
                   "The request header \"accept-encoding\" may not be set by the page."},
        HeaderCase{"CorsRequestHeaders", "Access-Control-Request-Headers", "x",
                   "The request header \"Access-Control-Request-Headers\" may not be set by the page."},
        HeaderCase{"CorsRequestMethod", "Access-Control-Request-Method", "PUT",
                   "The request header \"Access-Control-Request-Method\" may not be set by the page."},
        HeaderCase{"Connection", "Connection", "close",
                   "The request header \"Connection\" may not be set by the page."},
        HeaderCase{"Cookie", "cookie", "a=b", "The request header \"cookie\" may not be set by the page."},
        HeaderCase{"Cookie2", "Cookie2", "a=b", "The request header \"Cookie2\" may not be set by the page."},
        HeaderCase{"Date", "Date", "x", "The request header \"Date\" may not be set by the page."},
        HeaderCase{"Dnt", "dnt", "1", "The request header \"dnt\" may not be set by the page."},
        HeaderCase{"Expect", "Expect", "100-continue", "The request header \"Expect\" may not be set by the page."},
        HeaderCase{"KeepAlive", "Keep-Alive", "timeout=5",
                   "The request header \"Keep-Alive\" may not be set by the page."},
        HeaderCase{"Origin", "Origin", "https://evil.example",
                   "The request header \"Origin\" may not be set by the page."},
        HeaderCase{"Referer", "Referer", "x", "The request header \"Referer\" may not be set by the page."},
        HeaderCase{"SetCookie", "Set-Cookie", "a=b", "The request header \"Set-Cookie\" may not be set by the page."},
        HeaderCase{"Te", "TE", "trailers", "The request header \"TE\" may not be set by the page."},
        HeaderCase{"Trailer", "Trailer", "x", "The request header \"Trailer\" may not be set by the page."},
        HeaderCase{"Upgrade", "upgrade", "websocket", "The request header \"upgrade\" may not be set by the page."},
        HeaderCase{"Via", "Via", "1.1 x", "The request header \"Via\" may not be set by the page."},
        HeaderCase{"ProxyAuthorization", "Proxy-Authorization", "Basic x",
                   "The request header \"Proxy-Authorization\" may not be set by the page."},
        HeaderCase{"ProxyAnything", "proxy-x", "1", "The request header \"proxy-x\" may not be set by the page."},
        HeaderCase{"SecFetchSite", "Sec-Fetch-Site", "same-origin",
                   "The request header \"Sec-Fetch-Site\" may not be set by the page."},
        HeaderCase{"SecAnything", "SEC-", "1", "The request header \"SEC-\" may not be set by the page."},
        // A method-override header may not smuggle a forbidden method; other methods pass.
        HeaderCase{"OverrideToPatch", "X-HTTP-Method-Override", "PATCH", ""},
        HeaderCase{"OverrideToTrace", "X-HTTP-Method-Override", "TRACE",
                   "The request header \"X-HTTP-Method-Override\" is not allowed with the method \"TRACE\"."},
        HeaderCase{"OverrideListWithConnect", "x-method-override", "PUT, connect",
                   "The request header \"x-method-override\" is not allowed with the method \"connect\"."},
        HeaderCase{"OverrideTrackWithTabs", "X-HTTP-Method", "\tTRACK\t",
                   "The request header \"X-HTTP-Method\" is not allowed with the method \"TRACK\"."},
        HeaderCase{"TraceInAnotherHeader", "X-Note", "TRACE", ""},
        // Lines the HTTP framing would break on.
        HeaderCase{"EmptyName", "", "x", "The request header \"\" with the value \"x\" is not a valid name and value."},
        HeaderCase{"SpaceInName", "X Name", "x",
                   "The request header \"X Name\" with the value \"x\" is not a valid name and value."},
        HeaderCase{"ColonInName", "Host:", "x",
                   "The request header \"Host:\" with the value \"x\" is not a valid name and value."},
        HeaderCase{"LineBreakInValue", "X-A", "1\r\nHost: evil",
                   "The request header \"X-A\" with the value \"1\\r\\nHost: evil\" is not a valid name and value."},
        HeaderCase{"NulInValue", "X-A", std::string("1\0", 2),
                   "The request header \"X-A\" with the value \"1\\u0000\" is not a valid name and value."}),
    tests::RowLabel{});

}  // namespace
