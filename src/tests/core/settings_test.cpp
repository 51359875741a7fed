// Settings store and the host's settings commands, on a temporary data directory with a
// manual clock for the deferred save.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/bridge/dispatch.hpp"
#include "lib/host/commands.hpp"
#include "lib/settings/app_config.hpp"
#include "lib/build_sites.hpp"

namespace fs = std::filesystem;
using namespace torvex;
using bridge::Json;

namespace {

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("torvex-settings-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    stores_ = std::make_unique<settings::StoreRegistry>([this]() -> Result<fs::path> { return dir_; },
                                                        [this](auto delay, auto task) {
                                                          EXPECT_EQ(delay, settings::deferred_save_delay);
                                                          pending_.push_back(std::move(task));
                                                        });
    host::register_host_commands(registry_, *stores_, hooks_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_config(const std::string& text) { std::ofstream(dir_ / "config.json") << text; }
  Json file() { return Json::parse(read(dir_ / "config.json")); }
  void run_timers() {
    auto tasks = std::move(pending_);
    pending_.clear();
    for (auto& t : tasks) t();
  }
  Result<Json> call(const std::string& cmd, Json args = Json::object()) {
    Result<Json> out = fail("no reply");
    bridge::dispatch(registry_, Json{{"cmd", cmd}, {"args", args}}.dump(), 1, [&](Result<Json> r) { out = r; });
    return out;
  }

  fs::path dir_;
  std::unique_ptr<settings::StoreRegistry> stores_;
  std::vector<std::function<void()>> pending_;
  bridge::Registry registry_;
  host::Hooks hooks_;
};

const Json kLocal = settings::to_json(settings::local_record());
const Json kProduction = settings::to_json(settings::production_record());

}  // namespace

TEST(AppConfigRecords, BuiltInRecordsFollowTheBuildSettings) {
  const auto prod = settings::production_record();
  EXPECT_EQ(prod.env, "production");
  EXPECT_EQ(prod.bralen_api_url, prod.bralen_url + "/api");
  EXPECT_EQ(prod.bralen_app_slug, "torvex");
  EXPECT_EQ(prod.bralen_app_id, "");
  EXPECT_EQ(prod.bralen_api_key, "");
  const auto local = settings::local_record();
  EXPECT_EQ(local.env, "local");
  EXPECT_EQ(local.torvex_url, "http://localhost/torvex");
  EXPECT_EQ(local.bralen_url, prod.bralen_url);
  EXPECT_EQ(local.bralen_api_url, prod.bralen_api_url);
}

TEST_F(SettingsFixture, FirstStartStoresOnlyTheLocalRecord) {
  ASSERT_TRUE(host::run_settings_setup(*stores_));
  EXPECT_EQ(file(), (Json{{"app_config_v2", kLocal}}));
  EXPECT_EQ(read(dir_ / "config.json"), settings::serialize(Json{{"app_config_v2", kLocal}}));
  EXPECT_NE(read(dir_ / "config.json").find("\n  \"app_config_v2\": {\n    \""), std::string::npos)
      << "two-space indent";
  EXPECT_EQ(*call("get_config"), kLocal);
}

// The stored record as literal text, so a renamed field, a changed layout or a record built
// differently fails here rather than agreeing with itself.
TEST_F(SettingsFixture, FirstStartWritesThisExactFile) {
  ASSERT_TRUE(host::run_settings_setup(*stores_));
  const std::string bralen(build::bralen_url);
  const std::string expected =
      "{\n"
      "  \"app_config_v2\": {\n"
      "    \"bralen_api_key\": \"\",\n"
      "    \"bralen_api_url\": \"" + bralen + "/api\",\n"
      "    \"bralen_app_id\": \"\",\n"
      "    \"bralen_app_slug\": \"torvex\",\n"
      "    \"bralen_url\": \"" + bralen + "\",\n"
      "    \"env\": \"local\",\n"
      "    \"torvex_url\": \"http://localhost/torvex\"\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(read(dir_ / "config.json"), expected);
}

TEST_F(SettingsFixture, ARecordStoredByAnEarlierRunIsReadFieldByField) {
  write_config(R"({
  "app_config_v2": {
    "env": "production",
    "torvex_url": "https://deploy.example.org",
    "bralen_url": "https://auth.example.org",
    "bralen_api_url": "https://auth.example.org/api/v2",
    "bralen_app_id": "app-42",
    "bralen_app_slug": "torvex-eu",
    "bralen_api_key": "pk_live_0123"
  },
  "theme": "light"
})");
  ASSERT_TRUE(host::run_settings_setup(*stores_));
  const auto config = call("get_config");
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, Json::parse(R"({
    "env": "production",
    "torvex_url": "https://deploy.example.org",
    "bralen_url": "https://auth.example.org",
    "bralen_api_url": "https://auth.example.org/api/v2",
    "bralen_app_id": "app-42",
    "bralen_app_slug": "torvex-eu",
    "bralen_api_key": "pk_live_0123"
  })"));
  EXPECT_EQ(file()["theme"], "light") << "other keys are kept";
}

struct StartCase {
  const char* name;
  std::string file;
  Json expected;
};

// The row's label where GoogleTest would print the row's bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartUpFiles : public SettingsFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUpFiles, RecoversOrKeeps) {
  write_config(GetParam().file);
  ASSERT_TRUE(host::run_settings_setup(*stores_));
  EXPECT_EQ(file(), GetParam().expected);
}

const Json kStoredProd = Json{{"app_config_v2", kProduction}};
INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpFiles,
    ::testing::Values(
        StartCase{"legacy_only", R"({"app_config": {"env": "production"}})", Json{{"app_config_v2", kLocal}}},
        StartCase{"both_keys", Json{{"app_config", 1}, {"app_config_v2", kProduction}}.dump(), kStoredProd},
        StartCase{"other_keys_kept", R"({"theme": "dark"})", Json{{"theme", "dark"}, {"app_config_v2", kLocal}}},
        StartCase{"empty_file", "", Json{{"app_config_v2", kLocal}}},
        StartCase{"truncated", R"({"app_config_v2": {"env": "produ)", Json{{"app_config_v2", kLocal}}},
        StartCase{"not_an_object", "[1, 2, 3]", Json{{"app_config_v2", kLocal}}},
        StartCase{"garbage", "\x01\x02 not json", Json{{"app_config_v2", kLocal}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFixture, SwitchEnvironmentChoosesProductionOnlyForTheExactWord) {
  ASSERT_TRUE(host::run_settings_setup(*stores_));
  EXPECT_EQ(*call("switch_environment", {{"env", "production"}}), kProduction);
  EXPECT_EQ(*call("get_config"), kProduction);
  EXPECT_EQ(file()["app_config_v2"], kProduction) << "saved at once";
  for (const char* env : {"Production", "staging", "", "local"}) {
    EXPECT_EQ(*call("switch_environment", {{"env", env}}), kLocal) << env;
    EXPECT_EQ(file()["app_config_v2"], kLocal) << env;
  }
}

TEST_F(SettingsFixture, ProductionSurvivesARestart) {
  ASSERT_TRUE(host::run_settings_setup(*stores_));
  ASSERT_TRUE(call("switch_environment", {{"env", "production"}}));
  // A new process: fresh stores and commands over the same directory.
  stores_ = std::make_unique<settings::StoreRegistry>([this]() -> Result<fs::path> { return dir_; }, nullptr);
  registry_ = {};
  host::register_host_commands(registry_, *stores_, hooks_);
  ASSERT_TRUE(host::run_settings_setup(*stores_));
  EXPECT_EQ(*call("get_config"), kProduction);
}

TEST_F(SettingsFixture, UnreadableStoredRecordsAnswerTheLocalRecordAndStayStored) {
  Json incomplete = kProduction;
  incomplete.erase("bralen_api_key");
  Json wrong_type = kProduction;
  wrong_type["env"] = 5;
  for (const auto& bad : {incomplete, wrong_type, Json("text"), Json::array()}) {
    stores_ = nullptr;
    registry_ = {};
    const auto dir = dir_;
    write_config(Json{{"app_config_v2", bad}}.dump());
    stores_ = std::make_unique<settings::StoreRegistry>([dir]() -> Result<fs::path> { return dir; }, nullptr);
    host::register_host_commands(registry_, *stores_, hooks_);
    ASSERT_TRUE(host::run_settings_setup(*stores_));
    EXPECT_EQ(*call("get_config"), kLocal) << bad.dump();
    EXPECT_EQ(file()["app_config_v2"], bad) << "left as it was";
  }
}

TEST_F(SettingsFixture, DuplicateKeyMakesTheRecordUnreadableExtraKeysAreIgnored) {
  std::string text = kProduction.dump();
  text.insert(1, "\"env\": \"local\", ");  // env given twice
  write_config("{\"app_config_v2\": " + text + "}");
  EXPECT_EQ(*call("get_config"), kLocal);

  stores_ = std::make_unique<settings::StoreRegistry>([this]() -> Result<fs::path> { return dir_; }, nullptr);
  registry_ = {};
  host::register_host_commands(registry_, *stores_, hooks_);
  Json extra = kProduction;
  extra["eighth"] = "ignored";
  write_config(Json{{"app_config_v2", extra}}.dump());
  EXPECT_EQ(*call("get_config"), kProduction);
}

TEST_F(SettingsFixture, DeferredSaveWritesTheWholeContentsOnce) {
  auto store = *stores_->open("prefs.json");
  store->set("a", 1);
  store->set("b", Json{{"nested", true}});
  EXPECT_FALSE(fs::exists(dir_ / "prefs.json")) << "nothing written before the delay";
  ASSERT_EQ(pending_.size(), 1u) << "one save scheduled for a burst of changes";
  run_timers();
  EXPECT_EQ(Json::parse(read(dir_ / "prefs.json")), (Json{{"a", 1}, {"b", {{"nested", true}}}}));
  store->remove("a");
  run_timers();
  EXPECT_EQ(Json::parse(read(dir_ / "prefs.json")), (Json{{"b", {{"nested", true}}}}));
}

TEST_F(SettingsFixture, FlushAtExitWritesOnlyStoresWithPendingChanges) {
  auto changed = *stores_->open("changed.json");
  (void)*stores_->open("untouched.json");
  changed->set("k", "v");
  stores_->flush_all();  // before the deferred save ran
  EXPECT_EQ(Json::parse(read(dir_ / "changed.json")), (Json{{"k", "v"}}));
  EXPECT_FALSE(fs::exists(dir_ / "untouched.json"));
  EXPECT_FALSE(changed->has_unsaved_changes());
}

TEST_F(SettingsFixture, SameNameSameInstanceAndNamesCannotLeaveTheDirectory) {
  auto a = stores_->open("config.json");
  auto b = stores_->open("config.json");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());
  for (const char* bad : {"../x.json", "/etc/passwd", "a/b.json", ".hidden", "", "..", "a\\b"}) {
    EXPECT_FALSE(stores_->open(bad)) << bad;
  }
}

TEST_F(SettingsFixture, SaveIsAtomicAndReportsFailures) {
  auto store = *stores_->open("config.json");
  store->set("k", "v");
  ASSERT_TRUE(store->save());
  // No temporary file is left behind.
  int files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1);
  // A directory where the file should go makes saving fail with a reason, and the command says so.
  fs::remove(dir_ / "config.json");
  fs::create_directories(dir_ / "config.json" / "blocker");
  auto saved = store->save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("config.json"), std::string::npos);
  auto reply = call("switch_environment", {{"env", "production"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(*call("get_config"), kProduction) << "kept in memory";
}

// A run that ended inside a save left its temporary file; the next opening of that store
// removes it and nothing else.
TEST_F(SettingsFixture, OpeningAStoreRemovesTheTemporaryFilesOfAnInterruptedSave) {
  std::ofstream(dir_ / "config.json") << R"({"theme": "dark"})";
  const char* stale[] = {"config.json.a1B2c3", "config.json.ZZZZZZ"};
  const char* kept[] = {"config.json.a1B2c",   "config.json.a1B2c3d", "config.json.a1-2c3", "config.jsonXa1B2c3",
                        "prefs.json.a1B2c3",   "config.json.tmp",     "config.json.Zz9Zz9"};
  for (const char* name : stale) std::ofstream(dir_ / name) << R"({"half": )";
  for (const char* name : kept) std::ofstream(dir_ / name) << "{}";
  fs::create_directories(dir_ / "config.json.b1B2c3");  // not a file: not ours to remove
  // A store of the page that happens to carry such a name, open now, is not a leftover.
  auto page_store = *stores_->open("config.json.Zz9Zz9");
  page_store->set("k", "v");

  auto store = *stores_->open("config.json");
  EXPECT_EQ(store->get("theme"), Json("dark"));
  for (const char* name : stale) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const char* name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir_ / "config.json.b1B2c3"));
  // Opening the same store again is not a new opening: a save in progress is never disturbed.
  std::ofstream(dir_ / "config.json.c1B2c3") << "{}";
  (void)*stores_->open("config.json");
  EXPECT_TRUE(fs::exists(dir_ / "config.json.c1B2c3"));
}

struct TemporaryNameCase {
  const char* label;
  const char* file_name;
  bool stale;
};

void PrintTo(const TemporaryNameCase& c, std::ostream* os) { *os << c.label; }

class TemporaryNames : public ::testing::TestWithParam<TemporaryNameCase> {};

TEST_P(TemporaryNames, AreTheStoreNameADotAndSixLettersOrDigits) {
  EXPECT_EQ(settings::is_stale_temporary(GetParam().file_name, "config.json"), GetParam().stale);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TemporaryNames,
    ::testing::Values(TemporaryNameCase{"MkstempName", "config.json.Ab3xYz", true},
                      TemporaryNameCase{"AllDigits", "config.json.123456", true},
                      TemporaryNameCase{"TheStoreItself", "config.json", false},
                      TemporaryNameCase{"FiveCharacters", "config.json.Ab3xY", false},
                      TemporaryNameCase{"SevenCharacters", "config.json.Ab3xYz1", false},
                      TemporaryNameCase{"NotALetterOrDigit", "config.json.Ab3x_z", false},
                      TemporaryNameCase{"NoDot", "config.jsonAAb3xYz", false},
                      TemporaryNameCase{"AnotherStore", "prefs.json.Ab3xYz", false},
                      TemporaryNameCase{"APrefixOfTheName", "config.js.Ab3xYz", false}),
    [](const ::testing::TestParamInfo<TemporaryNameCase>& info) { return std::string(info.param.label); });

TEST_F(SettingsFixture, OpeningFailsOnlyWithoutALocation) {
  settings::StoreRegistry nowhere([]() -> Result<fs::path> { return fail("no home directory"); }, nullptr);
  bridge::Registry registry;
  host::register_host_commands(registry, nowhere, hooks_);
  auto setup = host::run_settings_setup(nowhere);
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error(), "no home directory");
  Result<Json> out = fail("");
  bridge::dispatch(registry, R"({"cmd":"get_config"})", 1, [&](Result<Json> r) { out = r; });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "no home directory");
}
