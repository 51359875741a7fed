/*
 * Tests the starting of an external opener program and the link checks that come before it. The
 * fixture writes a shell script named xdg-open into a folder of its own and steers it through
 * environment variables. A test gives run_opener the script's path, or puts its folder on PATH for
 * open_external_url, then reads the files the script left behind. The args file is both the record
 * of the arguments and the sign that the script ran, so a test that makes several calls deletes it
 * before each one it checks. The plain tests at the end call the checks and the PATH search
 * directly and start no program.
 */
#include "lib/presence/opener.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace fs = std::filesystem;

namespace torvex::presence {
namespace {

using testing::slurp;

// A stand-in opener: records its arguments (NUL-separated) and where its standard streams
// point, then exits with $STANDIN_STATUS after an optional $STANDIN_SLEEP.
class StandInOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("torvex-opener-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    program_ = dir_ / "xdg-open";
    // The unnamed stream closes at the end of this statement, which matters because Linux refuses
    // to execute a file still open for writing. The script renames args.tmp to args as its last
    // step before exiting, so once args exists, both records are complete.
    std::ofstream(program_) << "#!/bin/sh\n"
                               "sleep \"${STANDIN_SLEEP:-0}\"\n"
                               "printf '%s\\0' \"$@\" > \"$STANDIN_DIR/args.tmp\"\n"
                               "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                               "printf '%s\\n' \"$fds\" > \"$STANDIN_DIR/fds\"\n"
                               "mv \"$STANDIN_DIR/args.tmp\" \"$STANDIN_DIR/args\"\n"
                               "exit \"${STANDIN_STATUS:-0}\"\n";
    // A file made by ofstream has no execute permission, and without it the script could not be
    // started.
    fs::permissions(program_, fs::perms::owner_all);
    ::setenv("STANDIN_DIR", dir_.c_str(), 1);
    ::setenv("STANDIN_STATUS", "0", 1);
    ::unsetenv("STANDIN_SLEEP");
    // Copied into a string because a later setenv may invalidate the pointer getenv returned.
    const char* path = std::getenv("PATH");
    saved_path_ = path ? path : "";
  }
  // Only PATH is put back; the STANDIN variables stay set, and SetUp resets them before the next
  // test.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // Each argument ends with a NUL, so "a\0b\0" gives a and b, and an empty argument survives as an
  // empty string. Bytes after the last NUL are dropped.
  std::vector<std::string> recorded_args() const {
    std::vector<std::string> args;
    std::string all = slurp(dir_ / "args");
    std::size_t start = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\0') {
        args.push_back(all.substr(start, i - start));
        start = i + 1;
      }
    }
    return args;
  }
  bool opener_ran() const { return fs::exists(dir_ / "args"); }

  fs::path dir_;
  fs::path program_;
  std::string saved_path_;
};

TEST_F(StandInOpener, PassesAwkwardUrlsAsOneUnchangedArgument) {
  const std::vector<std::string> urls = {
      "https://example.com/a b/c d",
      "https://example.com/?q=\"quoted\"&r='single'",
      "https://example.com/;rm -rf ~;",
      "https://example.com/$(touch pwned)`id`|cat>x",
      "http://127.0.0.1:8787/dashboard/projects/42#logs",
  };
  for (const auto& url : urls) {
    // Without this, the record of the previous URL could pass for this one.
    fs::remove(dir_ / "args");
    ASSERT_TRUE(run_opener(program_.string(), url).has_value()) << url;
    // Comparing the whole list also catches splitting: the first URL, broken at its spaces, would
    // arrive as three arguments.
    EXPECT_EQ(recorded_args(), std::vector<std::string>{url});
  }
  // A shell that ran the touch in the fourth URL would leave this file in its working directory,
  // so both likely places are checked.
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(StandInOpener, ConnectsStandardStreamsToNothing) {
  ASSERT_TRUE(run_opener(program_.string(), "https://example.com").has_value());
  // The script looks under /proc/$$ because inside the command substitution standard output is a
  // pipe, while $$ still names the script itself.
  EXPECT_EQ(slurp(dir_ / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
}

TEST_F(StandInOpener, NonZeroExitGivesTheLauncherText) {
  ::setenv("STANDIN_STATUS", "3", 1);
  auto result = run_opener(program_.string(), "https://example.com/x y");
  ASSERT_FALSE(result.has_value());
  // The message joins the program, the unchanged URL and the exit status, here 3.
  EXPECT_EQ(result.error(), "Launcher " + program_.string() + " https://example.com/x y failed with 3");
  EXPECT_TRUE(result.error().starts_with("Launcher "));
  EXPECT_NE(result.error().find(" failed with "), std::string::npos);
}

TEST_F(StandInOpener, ReturnsOnlyAfterTheOpenerHasEnded) {
  ::setenv("STANDIN_SLEEP", "0.4", 1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_opener(program_.string(), "https://example.com").has_value());
  // The stand-in writes its record after sleeping, so it exists only if we waited for it.
  EXPECT_TRUE(opener_ran());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

// When the program never starts, the error is the system's text alone, without the Launcher
// wording used for a failed exit.
TEST_F(StandInOpener, ProgramThatCannotStartGivesTheSystemsDescription) {
  auto missing = run_opener((dir_ / "no-such-opener").string(), "https://example.com");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory");

  // With no execute bit left, starting the file is refused even for root.
  fs::permissions(program_, fs::perms::owner_read | fs::perms::owner_write);
  auto not_executable = run_opener(program_.string(), "https://example.com");
  ASSERT_FALSE(not_executable.has_value());
  EXPECT_EQ(not_executable.error(), "Permission denied");
}

TEST_F(StandInOpener, OpenExternalFindsXdgOpenOnPathAndRefusesBadLinksWithoutStartingIt) {
  ::setenv("PATH", (dir_.string() + ":" + saved_path_).c_str(), 1);
  ASSERT_TRUE(open_external_url("https://example.com/a;b c").has_value());
  EXPECT_EQ(recorded_args(), std::vector<std::string>{"https://example.com/a;b c"});

  for (const char* bad : {"", "dashboard/projects", "/etc/passwd", "file:///etc/passwd", "javascript:alert(1)",
                          "-https://example.com", "ftp://example.com/"}) {
    // The accepted link above left a record, which would make opener_ran true for a refused one.
    fs::remove(dir_ / "args");
    auto result = open_external_url(bad);
    EXPECT_FALSE(result.has_value()) << bad;
    EXPECT_FALSE(opener_ran()) << bad;
  }
}

// The folder named here is never created, so the search finds nothing.
TEST_F(StandInOpener, OpenExternalWithoutAnOpenerOnPathFails) {
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  auto result = open_external_url("https://example.com");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "xdg-open: No such file or directory");
}

TEST(ExternalUrlCheck, AcceptsAbsoluteWebLinks) {
  for (const char* url : {"https://example.com", "http://127.0.0.1:8787/dashboard", "HTTPS://Example.com/x",
                          "https://user@example.com/", "https://example.com/a b?c=\"d\";e"}) {
    EXPECT_TRUE(check_external_url(url).has_value()) << url;
  }
}

TEST(ExternalUrlCheck, RefusesEverythingElseWithAnExplanation) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"", "Cannot open an empty link"},
      {"example.com", "Only http and https links can be opened: example.com"},
      {"./relative/path", "Only http and https links can be opened: ./relative/path"},
      {"file:///etc/passwd", "Only http and https links can be opened: file:///etc/passwd"},
      {"javascript:alert(1)", "Only http and https links can be opened: javascript:alert(1)"},
      {"mailto:a@b.c", "Only http and https links can be opened: mailto:a@b.c"},
      {"https:example.com", "Not an absolute http or https link: https:example.com"},
      {"https://", "The link has no host name: https://"},
      {"http:///path", "The link has no host name: http:///path"},
      {"https://example.com/\nsecond", "The link contains control characters"},
  };
  for (const auto& c : cases) {
    auto result = check_external_url(c.url);
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_EQ(result.error(), c.message);
  }
}

TEST(ShellTargetCheck, AddsMailLinksToTheWebLinks) {
  for (const char* ok : {"https://example.com", "mailto:ops@example.com", "MAILTO:ops@example.com?subject=a b"}) {
    EXPECT_TRUE(check_shell_target(ok).has_value()) << ok;
  }
  struct Case {
    const char* target;
    const char* message;
  };
  const Case refused[] = {
      {"file:///etc/passwd", "Only http, https and mailto links can be opened: file:///etc/passwd"},
      {"/usr/bin/xterm", "Only http, https and mailto links can be opened: /usr/bin/xterm"},
      {"mailto:", "The mail link has no address"},
      {"", "Cannot open an empty link"},
      {"https://", "The link has no host name: https://"},
  };
  for (const auto& c : refused) {
    auto result = check_shell_target(c.target);
    ASSERT_FALSE(result.has_value()) << c.target;
    EXPECT_EQ(result.error(), c.message);
  }
}

// The missing folder is passed over and /bin wins over /usr/bin, even where both hold sh. An empty
// name finds nothing, although /bin itself exists.
TEST(FindProgram, SearchesEachPathEntryInOrder) {
  EXPECT_EQ(find_program("sh", "/nonexistent:/bin:/usr/bin"), std::optional<std::string>("/bin/sh"));
  EXPECT_EQ(find_program("no-such-program-here", "/bin:/usr/bin"), std::nullopt);
  EXPECT_EQ(find_program("", "/bin"), std::nullopt);
}

}  // namespace
}  // namespace torvex::presence
