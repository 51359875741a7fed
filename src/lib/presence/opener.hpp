#pragma once
// The system opener: hands a web link to the desktop's default browser.
//
// The link goes to the opener program as its one and only argument, without a shell, with its
// standard streams on /dev/null. run_opener() blocks until the opener ends, so callers run it
// off the main thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace torvex::presence {

// Accepts absolute http: and https: links with a host; anything else (empty text, relative
// paths, file:, javascript:, ...) is refused with a sentence saying why.
std::expected<void, std::string> check_external_url(std::string_view url);

// What the shell service may open: the links check_external_url() accepts, plus mailto: links.
std::expected<void, std::string> check_shell_target(std::string_view target);

// Full path of `name` found in the directories of `path_list` (a PATH value), if any.
std::optional<std::string> find_program(std::string_view name, std::string_view path_list);

// Text of a non-zero opener result: "Launcher {program} {argument} failed with {status}".
std::string launcher_failure_text(std::string_view program, std::string_view argument, std::string_view status);

// Runs `program` with `argument` and waits for it. Exit status 0 is success; another status
// gives launcher_failure_text(); a program that cannot be started gives the system's
// description of why.
std::expected<void, std::string> run_opener(const std::string& program, const std::string& argument);

// open_external: checks the link, finds xdg-open on PATH and runs it.
std::expected<void, std::string> open_external_url(const std::string& url);

// The shell service's open: the same, with check_shell_target().
std::expected<void, std::string> shell_open_target(const std::string& target);

}  // namespace torvex::presence
