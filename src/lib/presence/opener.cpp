/*
 * Vets a link and passes it to xdg-open as a child process. The two entry points at the end differ
 * only in the check they run: both stop with the check's error, or else search PATH for the
 * program and hand its full path and the unchanged link to run_opener(). The check has to come
 * first, because nothing after it examines the link. Failures travel back as strings, and no state
 * is kept between calls.
 */
#include "lib/presence/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace torvex::presence {
namespace {

// Folds A to Z alone, so the result does not depend on the process locale: 'H' (72) becomes 72 -
// 65 + 97 = 104, 'h'.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string describe_errno(int err) { return std::strerror(err); }

}  // namespace

std::expected<void, std::string> check_external_url(std::string_view url) {
  if (url.empty()) return std::unexpected("Cannot open an empty link");
  const auto colon = url.find(':');
  // Text without a colon gets an empty scheme and is refused just below, so colon + 1 further down
  // never starts from npos.
  const std::string_view scheme = colon == std::string_view::npos ? std::string_view{} : url.substr(0, colon);
  if (!ascii_iequals(scheme, "http") && !ascii_iequals(scheme, "https")) {
    return std::unexpected("Only http and https links can be opened: " + std::string(url));
  }
  // Authority must be present and non-empty ("https://host...").
  const std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) {
    return std::unexpected("Not an absolute http or https link: " + std::string(url));
  }
  // With rest "//user@host:80/x" the slash is found at 14, so the 12 characters "user@host:80"
  // remain. When there is no delimiter, npos - 2 is still larger than the text and substr() runs
  // to the end.
  const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
  // The last @ ends the user part, leaving "host:80". Testing what follows it refuses "user@" and
  // ":80", which have an authority but no host.
  const auto at = authority.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (host_port.empty() || host_port.front() == ':') {
    return std::unexpected("The link has no host name: " + std::string(url));
  }
  // unsigned char keeps bytes from 0x80 up, such as UTF-8 sequences, from turning negative and
  // counting as below 0x20.
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return std::unexpected("The link contains control characters");
  }
  return {};
}

std::expected<void, std::string> check_shell_target(std::string_view target) {
  const auto colon = target.find(':');
  if (colon != std::string_view::npos && ascii_iequals(target.substr(0, colon), "mailto")) {
    if (colon + 1 == target.size()) return std::unexpected("The mail link has no address");
    for (unsigned char c : target) {
      if (c < 0x20 || c == 0x7f) return std::unexpected("The link contains control characters");
    }
    return {};
  }
  if (auto web = check_external_url(target); !web) {
    // Recognises the refused-scheme error by its opening words, so the message can name mailto
    // too. Rewording it in check_external_url() means changing this prefix as well.
    if (web.error().starts_with("Only http")) {
      return std::unexpected("Only http, https and mailto links can be opened: " + std::string(target));
    }
    return web;
  }
  return {};
}

std::optional<std::string> find_program(std::string_view name, std::string_view path_list) {
  if (name.empty()) return std::nullopt;
  std::size_t start = 0;
  // The <= lets an empty entry after a trailing colon be searched: for "/a:" the second round
  // starts at 3, which equals the size. An empty entry stands for the current directory.
  while (start <= path_list.size()) {
    auto end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string dir{path_list.substr(start, end - start)};
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + std::string(name);
    struct stat st {};
    // access() alone would also accept a directory with search permission, hence the regular-file
    // test.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::string launcher_failure_text(std::string_view program, std::string_view argument, std::string_view status) {
  std::string text{"Launcher "};
  text.append(program).append(" ").append(argument).append(" failed with ").append(status);
  return text;
}

std::expected<void, std::string> run_opener(const std::string& program, const std::string& argument) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The opener must not inherit signal masks or dispositions that a GUI thread may have set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Without these flags posix_spawn() ignores the mask and the default set stored above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawn() returns the error number instead of setting errno. It does no PATH search, so
  // program must already be a usable path.
  const int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return std::unexpected(describe_errno(err));

  int status = 0;
  pid_t waited;
  do {
    // A signal handler can interrupt the wait while the child still runs; only then is it
    // repeated.
    waited = ::waitpid(pid, &status, 0);
  } while (waited == -1 && errno == EINTR);
  if (waited == -1) return std::unexpected(describe_errno(errno));

  // status packs exit code and signal together, so the macros pick them apart: exit code 3 ends
  // the text with "3", death by SIGTERM with "signal 15".
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return std::unexpected(launcher_failure_text(program, argument, std::to_string(WEXITSTATUS(status))));
  }
  if (WIFSIGNALED(status)) {
    return std::unexpected(launcher_failure_text(program, argument, "signal " + std::to_string(WTERMSIG(status))));
  }
  return std::unexpected(launcher_failure_text(program, argument, std::to_string(status)));
}

namespace {

std::expected<void, std::string> run_xdg_open(const std::string& argument) {
  const char* path = std::getenv("PATH");
  // The fallback list applies only when PATH is unset, not when it is set to empty text.
  auto program = find_program("xdg-open", path ? path : "/usr/local/bin:/usr/bin:/bin");
  if (!program) return std::unexpected("xdg-open: " + describe_errno(ENOENT));
  return run_opener(*program, argument);
}

}  // namespace

std::expected<void, std::string> open_external_url(const std::string& url) {
  if (auto checked = check_external_url(url); !checked) return checked;
  return run_xdg_open(url);
}

std::expected<void, std::string> shell_open_target(const std::string& target) {
  if (auto checked = check_shell_target(target); !checked) return checked;
  return run_xdg_open(target);
}

}  // namespace torvex::presence
