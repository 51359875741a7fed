#include "lib/presence/autostart.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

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

// The target of /proc/self/exe as the kernel gives it, whether that text names an existing file,
// and the program the launch-at-login entry must start.
struct ProcLinkCase {
  const char* label;
  const char* link_target;
  bool target_exists;
  const char* executable;
};

// The row's label where GoogleTest would print the row's bytes.
void PrintTo(const ProcLinkCase& c, std::ostream* os) { *os << c.label; }

class ExecutableFromProcLink : public ::testing::TestWithParam<ProcLinkCase> {};

TEST_P(ExecutableFromProcLink, NamesTheInstalledProgram) {
  const auto& c = GetParam();
  EXPECT_EQ(executable_from_proc_link(c.link_target, c.target_exists), c.executable);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExecutableFromProcLink,
    ::testing::Values(
        ProcLinkCase{"Installed", "/usr/bin/torvex", true, "/usr/bin/torvex"},
        // A package upgrade replaced the file the process was started from.
        ProcLinkCase{"ReplacedByAnUpgrade", "/usr/bin/torvex (deleted)", false, "/usr/bin/torvex"},
        ProcLinkCase{"ReplacedInAFolderWithSpaces", "/home/me/My Apps/torvex (deleted)", false,
                     "/home/me/My Apps/torvex"},
        // A program really named so (the target exists as read) keeps its name.
        ProcLinkCase{"NamedLikeTheSuffix", "/opt/torvex (deleted)", true, "/opt/torvex (deleted)"},
        ProcLinkCase{"SuffixAlone", " (deleted)", false, " (deleted)"},
        ProcLinkCase{"SuffixNotAtTheEnd", "/opt/a (deleted)/torvex", false, "/opt/a (deleted)/torvex"}),
    [](const ::testing::TestParamInfo<ProcLinkCase>& info) { return std::string(info.param.label); });

// The real link of this test program: it exists, so the path is the program's own.
TEST(RunningExecutable, IsTheProgramsOwnFile) {
  const auto path = running_executable();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(fs::equivalent(path, fs::read_symlink("/proc/self/exe")));
}

// What the kernel really shows for a program whose file was replaced while it ran, as a package
// upgrade does (a new file renamed over the old one).
TEST_F(AutostartEntry, AProgramReplacedWhileRunningIsFoundUnderItsInstalledPath) {
  const auto program = home_ / "bin" / "torvex";
  fs::create_directories(program.parent_path());
  fs::copy_file("/bin/sleep", program);
  std::string arg0 = program.string(), arg1 = "30";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, arg0.c_str(), nullptr, nullptr, argv, environ), 0);
  const auto link = fs::path("/proc") / std::to_string(pid) / "exe";
  // The link reads the program once the child has exec'd.
  for (int i = 0; i < 500 && fs::read_symlink(link) != program; ++i) ::usleep(10000);
  ASSERT_EQ(fs::read_symlink(link), program);

  const auto upgrade = home_ / "bin" / "torvex.new";
  fs::copy_file("/bin/sleep", upgrade);
  fs::rename(upgrade, program);
  const auto target = fs::read_symlink(link);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  EXPECT_EQ(target.string(), program.string() + " (deleted)");
  EXPECT_EQ(executable_from_proc_link(target.native(), fs::exists(target)), program.string());
}

TEST(AutostartActive, OnlyHiddenTrueInTheMainGroupCounts) {
  EXPECT_TRUE(autostart_entry_active("[Desktop Entry]\nName=Torvex\n"));
  EXPECT_FALSE(autostart_entry_active("[Desktop Entry]\nName=Torvex\nHidden = true\n"));
  EXPECT_TRUE(autostart_entry_active("[Desktop Entry]\nName=Torvex\n[Desktop Action x]\nHidden=true\n"));
  EXPECT_TRUE(autostart_entry_active("[Desktop Entry]\n# Hidden=true\n"));
}

}  // namespace
}  // namespace torvex::presence
