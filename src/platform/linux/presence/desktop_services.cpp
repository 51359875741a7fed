// Launch at login, shell open, process control and OS information for the page.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/presence/autostart.hpp"
#include "lib/presence/opener.hpp"
#include "lib/presence/os_info.hpp"
#include "platform/linux/presence/main_loop.hpp"
#include "platform/linux/presence/secret_service.hpp"
#include "platform/linux/services.hpp"

namespace torvex::platform {
namespace {

namespace lp = torvex::linux_presence;
namespace pr = torvex::presence;
using bridge::ArgType;
using bridge::Call;
using bridge::Json;
using bridge::Reply;
using bridge::Required;

template <typename T>
void reply_with(const Reply& reply, const std::expected<T, std::string>& result) {
  if (!result) return reply(fail(result.error()));
  if constexpr (std::is_void_v<T>) {
    reply(Json(nullptr));
  } else {
    reply(Json(*result));
  }
}

// ---- restart -----------------------------------------------------------------------------
// The new image replaces this process once the event loop has ended and the settings have
// been saved. Exec'ing in place (rather than starting a second process) keeps the
// single-instance guard from handing the new launch back to the one that is shutting down;
// the session bus connection is close-on-exec, so the name is free again for the new image.
std::vector<std::string> g_restart_argv;

void exec_restart() {
  std::fflush(nullptr);
  std::vector<char*> argv;
  for (auto& arg : g_restart_argv) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The installed program, which after a package upgrade is the new file rather than the
  // replaced one /proc/self/exe still points at; that one if the program is gone altogether.
  const auto installed = pr::running_executable();
  if (!installed.empty() && ::access(installed.c_str(), X_OK) == 0) ::execv(installed.c_str(), argv.data());
  ::execv("/proc/self/exe", argv.data());
  // Nothing sensible is left to do if exec fails: the process ends as it would have anyway.
  std::fprintf(stderr, "Torvex could not restart: %s\n", std::strerror(errno));
}

std::vector<std::string> own_command_line() {
  std::vector<std::string> args;
  if (FILE* file = std::fopen("/proc/self/cmdline", "rb")) {
    std::string current;
    for (int c; (c = std::fgetc(file)) != EOF;) {
      if (c == '\0') {
        args.push_back(std::move(current));
        current.clear();
      } else {
        current += static_cast<char>(c);
      }
    }
    std::fclose(file);
  }
  if (args.empty()) args.push_back("torvex");
  return args;
}

std::string os_script(const pr::OsInfo& info) {
  const Json values = {{"platform", info.platform}, {"osType", info.os_type}, {"family", info.family},
                       {"version", info.version},   {"arch", info.arch},      {"exeExtension", info.exe_extension}};
  return "Object.defineProperty(window,'__TORVEX_OS__',{value:Object.freeze(" + values.dump() +
         "),enumerable:false,configurable:false,writable:false});";
}

}  // namespace

void register_autostart_service(ServiceContext& ctx) {
  // File work on a tiny entry: quick enough to do on the main thread.
  ctx.app.registry().add_service(
      {"autostart",
       {
           {"enable",
            {},
            [](const Call&, Reply reply) { reply_with(reply, pr::Autostart::for_current_user().enable()); }},
           {"disable",
            {},
            [](const Call&, Reply reply) { reply_with(reply, pr::Autostart::for_current_user().disable()); }},
           {"is_enabled",
            {},
            [](const Call&, Reply reply) { reply_with(reply, pr::Autostart::for_current_user().is_enabled()); }},
       }});
}

void register_shell_service(ServiceContext& ctx) {
  ctx.app.registry().add_service(
      {"shell",
       {
           {"open",
            {{"path", ArgType::Text}, {"with", ArgType::Text, Required::no}},
            [](const Call& call, Reply reply) {
              if (call.args.contains("with")) {
                return reply(fail("Links open with the desktop's default program; choosing another is not supported"));
              }
              auto target = call.args.at("path").get<std::string>();
              if (auto checked = pr::check_shell_target(target); !checked) return reply(fail(checked.error()));
              lp::run_off_main([target = std::move(target)] { return pr::shell_open_target(target); },
                               [reply = std::move(reply)](Result<void> result) { reply_with(reply, result); });
            }},
       }});
}

void register_process_service(ServiceContext& ctx) {
  HostApp& app = ctx.app;
  app.registry().add_service({"process",
                              {
                                  {"exit",
                                   {{"code", ArgType::Integer, Required::no}},
                                   [&app](const Call& call, Reply reply) {
                                     long long code =
                                         call.args.contains("code") ? call.args.at("code").get<long long>() : 0;
                                     if (code < INT_MIN || code > INT_MAX)
                                       return reply(fail("The exit code is out of range"));
                                     reply(Json(nullptr));
                                     app.quit(static_cast<int>(code));
                                   }},
                                  {"restart",
                                   {},
                                   [&app](const Call&, Reply reply) {
                                     if (g_restart_argv.empty()) {
                                       g_restart_argv = own_command_line();
                                       std::atexit(exec_restart);
                                     }
                                     reply(Json(nullptr));
                                     app.quit(0);
                                   }},
                              }});
}

void register_os_service(ServiceContext& ctx) {
  const auto info = pr::current_os_info();
  ctx.add_user_script(os_script(info));
  auto value = [](std::string text) {
    return [text = std::move(text)](const Call&, Reply reply) { reply(Json(text)); };
  };
  ctx.app.registry().add_service({"os",
                                  {
                                      {"platform", {}, value(info.platform)},
                                      {"os_type", {}, value(info.os_type)},
                                      {"family", {}, value(info.family)},
                                      {"version", {}, value(info.version)},
                                      {"arch", {}, value(info.arch)},
                                      {"exe_extension", {}, value(info.exe_extension)},
                                      {"locale",
                                       {},
                                       [](const Call&, Reply reply) {
                                         const auto tag = pr::current_locale_tag();
                                         reply(tag.empty() ? Json(nullptr) : Json(tag));
                                       }},
                                  }});
  // The secret store is not one of the ten services; it is registered right after them.
  register_secret_service(ctx);
}

}  // namespace torvex::platform
