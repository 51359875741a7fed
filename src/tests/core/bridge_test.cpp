// Bridge decoding, argument checks and the permission check, through dispatch as the page
// reaches it.
#include <gtest/gtest.h>

#include "lib/bridge/dispatch.hpp"
#include "lib/bridge/permissions.hpp"
#include "lib/host/commands.hpp"
#include "tests/row_label.hpp"

using namespace torvex;
using bridge::ArgType;
using bridge::Json;

namespace {

// Keeps the counts in the order they arrive, so a test can compare the whole sequence and see that
// a refused count never got here.
struct RecordingTray : host::TrayStatusSink {
  std::vector<std::uint32_t> counts;
  void set_building_count(std::uint32_t c) override { counts.push_back(c); }
};

// Calls `done` before `open` returns, with whatever `outcome` holds at that moment. A fresh
// `outcome` counts as success; a test that wants a failure assigns one between two messages.
struct FakeOpener : host::ExternalOpener {
  std::vector<std::string> urls;
  Result<void> outcome;
  void open(std::string url, std::function<void(Result<void>)> done) override {
    urls.push_back(std::move(url));
    done(outcome);
  }
};

class BridgeFixture : public ::testing::Test {
 protected:
  // The store registry gets a directory lookup that fails with "not used", because these tests are
  // about decoding and refusing messages and none of them reads a setting back.
  BridgeFixture() : stores_([]() -> Result<std::filesystem::path> { return fail("not used"); }, nullptr) {
    // Registration happens once, while `hooks_` is still empty. Tests set `hooks_.tray` and
    // `hooks_.opener` later and expect the commands to use them, so the commands must look at
    // `hooks_` when they run and not keep a copy from this call.
    host::register_host_commands(registry_, stores_, hooks_);
    // A platform service with one permitted and one refused operation; handlers count runs.
    registry_.add_service({"window",
                           {{"show",
                             {},
                             [this](const bridge::Call&, bridge::Reply r) {
                               ++runs_;
                               r(Json(nullptr));
                             }},
                            {"hide", {}, [this](const bridge::Call&, bridge::Reply r) {
                               // `hide` is registered but not permitted. If the permission check
                               // let it through, `runs_` would become 1 and the refusal test,
                               // which wants 0, would fail.
                               ++runs_;
                               r(Json(nullptr));
                             }}}});
    registry_.add_service({"http",
                           {{"fetch",
                             {{"url", ArgType::Text}, {"headers", ArgType::Array, bridge::Required::no}},
                             [this](const bridge::Call& c, bridge::Reply r) {
                               ++runs_;
                               // Replies with the arguments as dispatch handed them over, which
                               // lets a test read back what came through the checks.
                               r(c.args);
                             }}}});
    // Registered so that the refusal comes from the permission check. Without this entry the
    // answer would be "unknown operation", as it is for `plugin:window|destroy`.
    registry_.add_service(
        {"global-shortcut", {{"register", {{"shortcut", ArgType::Text}}, [this](const bridge::Call&, bridge::Reply r) {
                                ++runs_;
                                r(Json(nullptr));
                              }}}});
  }

  // The lambda writes to locals of this function, so the reply has to come before `dispatch`
  // returns; a handler that kept its `Reply` and answered later would write to variables that are
  // gone. Until a reply comes, `out` is the failure "no reply", so silence cannot pass for
  // success.
  Result<Json> send(std::string_view raw) {
    Result<Json> out = fail("no reply");
    int replies = 0;
    bridge::dispatch(registry_, raw, 1, [&](Result<Json> r) {
      out = std::move(r);
      ++replies;
    });
    // A message gets exactly one reply, whether it is refused, fails or succeeds. Checking it here
    // covers the tests that go through `send`.
    EXPECT_EQ(replies, 1) << raw;
    return out;
  }

  settings::StoreRegistry stores_;
  bridge::Registry registry_;
  host::Hooks hooks_;
  // Raised by the service handlers above, not by the host commands. GoogleTest builds a new
  // fixture for each test, so it starts at 0.
  int runs_ = 0;
};

// `error_starts` is compared as a prefix, so a row fixes the start of the error and leaves any
// detail after it free.
struct Refusal {
  const char* label;
  const char* message;
  const char* error_starts;
};

}  // namespace

class RefusedMessages : public BridgeFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedMessages, AnswerAnErrorAndRunNothing) {
  auto r = send(GetParam().message);
  ASSERT_FALSE(r) << GetParam().message;
  EXPECT_TRUE(r.error().starts_with(GetParam().error_starts)) << r.error();
  EXPECT_EQ(runs_, 0);
}

// The rows follow a message inwards: JSON, object, `cmd`, `args`, known name, permission,
// arguments. `destroy` is not registered and is "unknown", while `hide` is registered and "not
// allowed", so the two answers stay distinct. Leaving out `args` altogether counts as sending
// none, hence "missing" for `url`; a required argument sent as null is also "missing", not
// "invalid". Labels become test names, so they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedMessages,
    ::testing::Values(
        Refusal{"EmptyText", "", "invalid bridge message: not JSON"},
        Refusal{"Null", "null", "invalid bridge message: expected an object"},
        Refusal{"Array", "[\"get_config\"]", "invalid bridge message: expected an object"},
        Refusal{"String", "\"get_config\"", "invalid bridge message: expected an object"},
        Refusal{"CmdNotText", "{\"cmd\": 5}", "invalid bridge message: `cmd`"},
        Refusal{"NoCmd", "{}", "invalid bridge message: `cmd`"},
        Refusal{"ArgsNotObject", "{\"cmd\": \"get_config\", \"args\": [1]}", "invalid arguments for `get_config`"},
        Refusal{"UnknownCommand", "{\"cmd\": \"launch_rockets\"}", "unknown command: launch_rockets"},
        Refusal{"UnknownOperation", "{\"cmd\": \"plugin:window|destroy\"}", "unknown operation: plugin:window|destroy"},
        Refusal{"OperationNotPermitted", "{\"cmd\": \"plugin:window|hide\"}",
                "operation not allowed: plugin:window|hide"},
        Refusal{"ShortcutNotPermitted",
                "{\"cmd\": \"plugin:global-shortcut|register\", \"args\": {\"shortcut\": \"Alt+D\"}}",
                "operation not allowed: plugin:global-shortcut|register"},
        Refusal{"MissingUrl", "{\"cmd\": \"plugin:http|fetch\"}",
                "missing required argument `url` for `plugin:http|fetch`"},
        Refusal{"UrlNotText", "{\"cmd\": \"plugin:http|fetch\", \"args\": {\"url\": 1}}", "invalid argument `url`"},
        Refusal{"HeadersNotArray", "{\"cmd\": \"plugin:http|fetch\", \"args\": {\"url\": \"x\", \"headers\": {}}}",
                "invalid argument `headers`"},
        Refusal{"MissingEnv", "{\"cmd\": \"switch_environment\", \"args\": {}}", "missing required argument `env`"},
        Refusal{"NullEnv", "{\"cmd\": \"switch_environment\", \"args\": {\"env\": null}}",
                "missing required argument `env`"},
        Refusal{"EnvNotText", "{\"cmd\": \"switch_environment\", \"args\": {\"env\": [\"production\"]}}",
                "invalid argument `env`"},
        Refusal{"OpenExternalUrlNotText", "{\"cmd\": \"open_external\", \"args\": {\"url\": false}}",
                "invalid argument `url` for `open_external`"},
        Refusal{"OpenExternalMissingUrl", "{\"cmd\": \"open_external\"}",
                "missing required argument `url` for `open_external`"}),
    torvex::tests::RowLabel{});

TEST_F(BridgeFixture, TrayCountMustBeAnUnsigned32BitInteger) {
  auto tray = std::make_shared<RecordingTray>();
  hooks_.tray = tray;
  // 4294967296 is 2^32, one more than 32 bits can hold. -0.5 and 2.5 must not be rounded or cut to
  // a whole number, and the text "3" and `true` must not be converted to one.
  for (const char* bad : {"-1", "2.5", "4294967296", "1e300", "\"3\"", "true", "null", "[]", "-0.5"}) {
    auto r = send(std::string(R"({"cmd":"update_tray_status","args":{"buildingCount":)") + bad + "}}");
    ASSERT_FALSE(r) << bad;
    // Two messages are accepted because null counts as an argument that was not sent, while the
    // other values are of the wrong kind.
    EXPECT_TRUE(r.error().starts_with("invalid argument `buildingCount`") ||
                r.error().starts_with("missing required argument `buildingCount`"))
        << r.error();
  }
  EXPECT_TRUE(tray->counts.empty());
  // 4294967295 is 2^32 - 1, the largest count that fits. 7.0 is written with a fraction but is a
  // whole number, so it passes and reaches the tray as 7.
  for (const char* good : {"0", "1", "2", "4294967295", "7.0"}) {
    auto r = send(std::string(R"({"cmd":"update_tray_status","args":{"buildingCount":)") + good + "}}");
    ASSERT_TRUE(r) << good << ": " << r.error();
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_EQ(tray->counts, (std::vector<std::uint32_t>{0, 1, 2, 4294967295u, 7}));
}

// `hooks_.tray` stays null here. The command must notice that and still reply with success, since
// the page cannot know whether there is a tray.
TEST_F(BridgeFixture, TrayUpdateWithoutATrayStillSucceeds) {
  EXPECT_TRUE(send(R"({"cmd":"update_tray_status","args":{"buildingCount":3}})"));
}

TEST_F(BridgeFixture, OpenExternalPassesTheUrlUnchangedAndReportsTheOpenersError) {
  // No opener is set yet, so the command answers with its own error. This has to stay ahead of the
  // assignment to `hooks_.opener` below.
  EXPECT_EQ(send(R"({"cmd":"open_external","args":{"url":"https://x"}})").error(), "no system opener is available");
  auto opener = std::make_shared<FakeOpener>();
  hooks_.opener = opener;
  // A space, a semicolon and both kinds of quote must arrive exactly as sent, without escaping or
  // normalising. JSON decoding turns `\"` into a plain quote and changes nothing else.
  EXPECT_TRUE(send(R"({"cmd":"open_external","args":{"url":"https://a.example/x y;'\"q"}})"));
  EXPECT_EQ(opener->urls.back(), "https://a.example/x y;'\"q");
  // The fixture and the test share this opener, so the new outcome applies to the next message.
  // Its text must reach the page word for word.
  opener->outcome = fail("Launcher xdg-open https://x failed with 3");
  EXPECT_EQ(send(R"({"cmd":"open_external","args":{"url":"https://x"}})").error(),
            "Launcher xdg-open https://x failed with 3");
}

TEST_F(BridgeFixture, PermittedOperationsRunWithTheirArgumentsAndIgnoreExtras) {
  auto r = send(R"({"cmd":"plugin:http|fetch","args":{"url":"http://127.0.0.1/","extra":1}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["url"], "http://127.0.0.1/");
  EXPECT_TRUE(send(R"({"cmd":"plugin:window|show"})"));
  // One run for `fetch` and one for `show`; the undeclared argument `extra` did not stop the
  // first.
  EXPECT_EQ(runs_, 2);
}

TEST_F(BridgeFixture, OversizedTextsAndMessagesAreRefused) {
  bridge::Registry registry;
  // The fourth value is the longest text allowed, in bytes. The text sent below has 17: the
  // sixteen characters 0 to f and an X.
  registry.add_command({"echo",
                        {{"text", ArgType::Text, bridge::Required::yes, 16}},
                        [](const bridge::Call& c, bridge::Reply r) { r(c.args["text"]); }});
  Result<Json> out = fail("");
  bridge::dispatch(registry, R"({"cmd":"echo","args":{"text":"0123456789abcdefX"}})", 1, [&](auto r) { out = r; });
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("longer than 16 bytes"), std::string::npos);
  // One byte over the limit, and all spaces, which is not JSON either. Getting the size error
  // instead of "not JSON" shows that the length is checked before the text is parsed.
  std::string huge(bridge::max_message_bytes + 1, ' ');
  bridge::dispatch(registry, huge, 1, [&](auto r) { out = r; });
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("larger than the limit"), std::string::npos);
}

// The handler throws before it replies, so dispatch has to catch the exception and answer in its
// place. The page gets the general text for the command, and the exception's own words stay out of
// the reply.
TEST_F(BridgeFixture, AHandlerThatThrowsGivesOneErrorReply) {
  registry_.add_command({"boom", {}, [](const bridge::Call&, bridge::Reply) { throw std::runtime_error("kaput"); }});
  auto r = send(R"({"cmd":"boom"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), bridge::internal_error_text("boom"));
  EXPECT_EQ(r.error().find("kaput"), std::string::npos);
}

// Optional arguments sent as null reach the handler as absent, so `value("label", "main")` and
// similar reads never meet a null; the handler below does exactly what the window operations do.
TEST_F(BridgeFixture, OptionalArgumentsSentAsNullAreAbsent) {
  registry_.add_command({"greet",
                         {{"label", ArgType::Text, bridge::Required::no, 256},
                          {"count", ArgType::U32, bridge::Required::no},
                          {"payload", ArgType::Any, bridge::Required::no}},
                         [](const bridge::Call& c, bridge::Reply r) {
                           r(Json{{"label", c.args.value("label", std::string("main"))},
                                  {"count", c.args.value("count", 1u)},
                                  {"has_payload", c.args.contains("payload")}});
                         }});
  for (const char* args : {R"({})", R"({"label":null,"count":null})", R"({"label":null,"count":null,"extra":null})"}) {
    auto r = send(std::string(R"({"cmd":"greet","args":)") + args + "}");
    ASSERT_TRUE(r) << args << ": " << r.error();
    EXPECT_EQ(*r, (Json{{"label", "main"}, {"count", 1}, {"has_payload", false}})) << args;
  }
  // `payload` is declared as `Any`, for which null is a value like others, so it is kept and
  // `contains` finds it. For the typed optional arguments above, null means absent.
  auto r = send(R"({"cmd":"greet","args":{"label":"main","payload":null}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["has_payload"], true);
  // A wrong type is still an argument error, not a library text.
  r = send(R"({"cmd":"greet","args":{"label":5}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid argument `label` for `greet`: expected text");
}

TEST(PermissionSet, PermitsListedOperationsAndWholeServicesOnly) {
  // `plugin:store|anything` passes because the whole store service is permitted, whatever the
  // operation is called. The check looks at the name alone and needs no registry.
  for (const char* yes :
       {"plugin:http|fetch", "plugin:http|fetch_cancel", "plugin:store|anything", "plugin:notification|notify",
        "plugin:window|show", "plugin:window|set_focus", "plugin:window|unminimize", "plugin:os|locale",
        "plugin:process|restart", "plugin:shell|open", "plugin:autostart|is_enabled", "plugin:secrets|get"}) {
    EXPECT_TRUE(bridge::is_permitted(yes)) << yes;
  }
  // Names are compared whole: `fetch2` and `fetch_send` do not pass because `fetch` does, and `*`
  // is no wildcard in a request. Even a wholly permitted service needs an operation name after the
  // bar, and the `plugin:` prefix is required. `get_config` is a plain command, not a service
  // operation, so it is not in this set.
  for (const char* no : {"plugin:global-shortcut|register",
                         "plugin:global-shortcut|unregister",
                         "plugin:window|hide",
                         "plugin:window|close",
                         "plugin:window|minimize",
                         "plugin:window|maximize",
                         "plugin:window|set_size",
                         "plugin:window|set_position",
                         "plugin:window|set_title",
                         "plugin:window|start_dragging",
                         "plugin:window|create",
                         "plugin:webview|create_webview",
                         "plugin:webview|set_webview_size",
                         "plugin:os|hostname",
                         "plugin:store",
                         "plugin:store|",
                         "store|get",
                         "plugin:http|fetch2",
                         "plugin:http|fetch_send",
                         "plugin:http|*",
                         "get_config",
                         "plugin:shell|execute"}) {
    EXPECT_FALSE(bridge::is_permitted(no)) << no;
  }
}
