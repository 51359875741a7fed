#include "lib/presence/autostart.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_files.hpp"

namespace fs = std::filesystem;

namespace torvex::presence {
namespace {

using testing::slurp;

std::string exec_line(const std::string& entry) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Exec=")) return line.substr(5);
  }
  return {};
}

class AutostartEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("torvex-autostart-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }
  fs::path home_;
};

TEST_F(AutostartEntry, EnableWritesTheEntryAskReportsItDisableRemovesIt) {
  const auto file = autostart_dir(nullptr, home_.c_str()) / "Torvex.desktop";
  Autostart autostart(file, "/opt/torvex/bin/torvex");

  ASSERT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(file, home_ / ".config/autostart/Torvex.desktop");
  const auto text = slurp(file);
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n"));
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Torvex\n"), std::string::npos);
  EXPECT_EQ(exec_line(text), "/opt/torvex/bin/torvex");
  EXPECT_EQ(autostart.is_enabled(), true);

  // Enabling again replaces the entry and leaves no temporary files behind.
  ASSERT_TRUE(autostart.enable().has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1);

  ASSERT_TRUE(autostart.disable().has_value());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(autostart.is_enabled(), false);
  // Disabling what is not there is not an error.
  EXPECT_TRUE(autostart.disable().has_value());
}

TEST_F(AutostartEntry, AnEntryHiddenByTheUserCountsAsDisabled) {
  const auto file = home_ / "autostart" / "Torvex.desktop";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << autostart_entry("/usr/bin/torvex") << "Hidden=true\n";
  EXPECT_EQ(Autostart(file, "/usr/bin/torvex").is_enabled(), false);

  std::ofstream(file) << autostart_entry("/usr/bin/torvex") << "Hidden=false\n";
  EXPECT_EQ(Autostart(file, "/usr/bin/torvex").is_enabled(), true);
}

TEST_F(AutostartEntry, ReportsAnEntryThatCannotBeWritten) {
  // A file where the folder should be.
  std::ofstream(home_ / "autostart") << "not a folder";
  Autostart autostart(home_ / "autostart" / "Torvex.desktop", "/usr/bin/torvex");
  auto result = autostart.enable();
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find((home_ / "autostart").string()), std::string::npos) << result.error();
}

TEST(AutostartDir, FollowsTheXdgBaseDirectoryRules) {
  EXPECT_EQ(autostart_dir("/cfg", "/home/u"), fs::path("/cfg/autostart"));
  EXPECT_EQ(autostart_dir("", "/home/u"), fs::path("/home/u/.config/autostart"));
  EXPECT_EQ(autostart_dir("relative/cfg", "/home/u"), fs::path("/home/u/.config/autostart"));
  EXPECT_EQ(autostart_dir(nullptr, nullptr), fs::path());
}

TEST(AutostartExec, QuotesProgramPathsThatNeedIt) {
  struct Case {
    const char* executable;
    const char* exec;
  };
  const Case cases[] = {
      {"/usr/bin/torvex", "/usr/bin/torvex"},
      {"/home/me/My Apps/torvex", R"("/home/me/My Apps/torvex")"},
      {"/opt/100%/torvex", R"("/opt/100%%/torvex")"},
      {"/opt/a\"b$c/torvex", R"("/opt/a\\"b\\$c/torvex")"},
      {"/opt/back\\slash/torvex", R"("/opt/back\\\\slash/torvex")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec_line(autostart_entry(c.executable)), c.exec) << c.executable;
  }
}

TEST(AutostartActive, OnlyHiddenTrueInTheMainGroupCounts) {
  EXPECT_TRUE(autostart_entry_active("[Desktop Entry]\nName=Torvex\n"));
  EXPECT_FALSE(autostart_entry_active("[Desktop Entry]\nName=Torvex\nHidden = true\n"));
  EXPECT_TRUE(autostart_entry_active("[Desktop Entry]\nName=Torvex\n[Desktop Action x]\nHidden=true\n"));
  EXPECT_TRUE(autostart_entry_active("[Desktop Entry]\n# Hidden=true\n"));
}

}  // namespace
}  // namespace torvex::presence
