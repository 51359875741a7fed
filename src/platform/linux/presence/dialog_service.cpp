// Native dialogs for the page: message, ask, confirm (GTK message dialogs) and open, save
// (the desktop's file chooser; GtkFileChooserNative uses the file chooser portal where the
// desktop provides one). Each is modal to the main window and answers when closed; none blocks
// the main loop while it is open.
//
// save_text is the page's only way to write a file: it opens the save dialog and writes the
// given text, once, to the path the user chose there. The page names a file, never a folder or
// a path; the name is made plain before the dialog shows it (lib/presence/file_name.hpp), and
// the dialog starts in the user's documents folder. One save_text runs at a time, from its call
// until its answer. The text goes to a new file beside the chosen one, which is synced and then
// renamed over it: a write that fails part-way leaves the old file whole. In the automation
// build the chooser can be answered by a test (TORVEX_TEST_SAVE_ANSWER names a file holding the
// path to answer, or nothing to answer as cancelled).

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/presence/file_name.hpp"
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/presence/main_loop.hpp"
#include "platform/linux/services.hpp"
#include "torvex/build_config.hpp"

namespace torvex::platform {
namespace {

using bridge::ArgType;
using bridge::Call;
using bridge::Json;
using bridge::Reply;
using bridge::Required;

enum class Buttons { ok, yes_no, ok_cancel };

std::string text_arg(const Json& args, const char* name, std::string fallback = {}) {
  auto it = args.find(name);
  return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

bool bool_arg(const Json& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

Result<GtkMessageType> message_type(const Json& args) {
  const auto kind = text_arg(args, "kind", "info");
  if (kind == "info") return GTK_MESSAGE_INFO;
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return fail("Unknown dialog kind \"" + kind + "\" (expected info, warning or error)");
}

void message_dialog(HostApp& app, const Call& call, Reply reply, Buttons buttons) {
  auto type = message_type(call.args);
  if (!type) return reply(fail(type.error()));
  const auto message = call.args.at("message").get<std::string>();
  const auto title = text_arg(call.args, "title", std::string(build::product_name));
  GtkMessageType shown_type = *type;
  if (buttons != Buttons::ok && shown_type == GTK_MESSAGE_INFO) shown_type = GTK_MESSAGE_QUESTION;
  GtkWidget* dialog = gtk_message_dialog_new(
      app.main_window(), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), shown_type,
      GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  switch (buttons) {
    case Buttons::ok: gtk_dialog_add_button(GTK_DIALOG(dialog), "_OK", GTK_RESPONSE_OK); break;
    case Buttons::yes_no:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_No", GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
      break;
    case Buttons::ok_cancel:
      gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
      break;
  }
  struct Pending {
    Reply reply;
    Buttons buttons;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        if (pending->buttons == Buttons::ok) {
          pending->reply(Json(nullptr));
        } else {
          pending->reply(Json(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK));
        }
        pending->reply = [](Result<Json>) {};  // answered; a second response is ignored
        gtk_widget_destroy(GTK_WIDGET(dialog));
      }),
      new Pending{std::move(reply), buttons},
      [](gpointer data, GClosure*) {
        // The dialog went away without a response (its parent was destroyed): answer still.
        auto* pending = static_cast<Pending*>(data);
        if (pending->buttons == Buttons::ok) {
          pending->reply(Json(nullptr));
        } else {
          pending->reply(Json(false));
        }
        delete pending;
      },
      GConnectFlags(0));
  gtk_widget_show(dialog);
}

Result<void> add_filters(GtkFileChooser* chooser, const Json& args) {
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return {};
  if (!it->is_array()) return fail("filters must be a list of { name, extensions }");
  for (const auto& entry : *it) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("extensions") ||
        !entry["extensions"].is_array()) {
      return fail("filters must be a list of { name, extensions }");
    }
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry["name"].get<std::string>().c_str());
    for (const auto& ext : entry["extensions"]) {
      if (!ext.is_string()) {
        g_object_ref_sink(filter);
        g_object_unref(filter);
        return fail("filter extensions must be texts");
      }
      const auto pattern = ext.get<std::string>() == "*" ? std::string("*") : "*." + ext.get<std::string>();
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  return {};
}

void set_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  gchar* dir = g_path_get_dirname(path.c_str());
  gchar* base = g_path_get_basename(path.c_str());
  if (g_path_is_absolute(path.c_str()) && g_file_test(dir, G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, dir);
  }
  if (saving) gtk_file_chooser_set_current_name(chooser, presence::safe_file_name(base).c_str());
  g_free(dir);
  g_free(base);
}

void file_dialog(HostApp& app, const Call& call, Reply reply, bool saving) {
  const bool directory = !saving && bool_arg(call.args, "directory");
  const bool multiple = !saving && bool_arg(call.args, "multiple");
  const auto action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  const auto title = text_arg(call.args, "title", saving ? "Save" : "Open");
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), app.main_window(), action, saving ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto ok = add_filters(chooser, call.args); !ok) {
    g_object_unref(native);
    return reply(fail(ok.error()));
  }
  set_default_path(chooser, text_arg(call.args, "defaultPath"), saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

  struct Pending {
    Reply reply;
    bool multiple;
  };
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        Json answer(nullptr);
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
          std::vector<std::string> paths;
          for (GSList* f = files; f; f = f->next) paths.emplace_back(static_cast<char*>(f->data));
          g_slist_free_full(files, g_free);
          if (pending->multiple) {
            answer = paths;
          } else if (!paths.empty()) {
            answer = paths.front();
          }
        }
        pending->reply(std::move(answer));
        g_object_unref(dialog);  // the reference taken when it was shown
      }),
      new Pending{std::move(reply), multiple}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// The reason in words, as the page puts it after "Could not save … to {path}: ".
std::string reason(int error) {
  std::string words = g_strerror(error);
  if (!words.empty()) words[0] = static_cast<char>(g_ascii_tolower(words[0]));
  return words;
}

// A new file beside `target` that no one else has, created with the permissions a new file gets
// (0666 less the umask); its path is put in `made`.
Result<int> create_beside(const std::string& target, std::string& made) {
  GCharPtr folder{g_path_get_dirname(target.c_str())};
  for (int attempt = 0; attempt < 100; ++attempt) {
    GCharPtr name{g_strdup_printf("%s/.torvex-save-%08x.part", folder.get(), g_random_int())};
    const int fd = ::open(name.get(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      made = name.get();
      return fd;
    }
    if (errno != EEXIST) return fail(reason(errno));
  }
  return fail(reason(EEXIST));
}

// Writes `text` in place of the file at `chosen`: into a new file beside it, synced, then renamed
// over it, so a write that fails part-way (a full disk, an I/O error, the app ending) leaves the
// old file whole. A link is followed and the file it leads to replaced; a file that is there
// keeps its permissions (and, where the process may set it, its owner). Only a regular file, or
// nothing, is replaced: a pipe or a device would block the write for ever, and none is opened.
Result<void> write_text(const std::string& chosen, const std::string& text) {
  std::string target = chosen;
  struct stat seen {};
  if (::lstat(chosen.c_str(), &seen) == 0 && S_ISLNK(seen.st_mode)) {
    char resolved[PATH_MAX];
    if (!::realpath(chosen.c_str(), resolved)) return fail(reason(errno));
    target = resolved;
  }
  const bool replacing = ::stat(target.c_str(), &seen) == 0;
  if (!replacing && errno != ENOENT) return fail(reason(errno));
  if (replacing && !S_ISREG(seen.st_mode)) return fail("it is not a regular file");
  // A file the user may not write stays as it is, as it would if it were written in place; the
  // rename would only need the folder.
  if (replacing && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(reason(errno));

  std::string part;
  auto created = create_beside(target, part);
  if (!created) return fail(created.error());
  const int fd = *created;
  const auto give_up = [&](int error) -> Result<void> {
    ::close(fd);
    ::unlink(part.c_str());
    return fail(reason(error));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return give_up(errno);
    done += static_cast<std::size_t>(n);
  }
  if (replacing) {
    // Another owner is only kept where the process may give files away (root); otherwise the
    // new file is the user's own, with the old one's mode.
    if (seen.st_uid != ::geteuid() || seen.st_gid != ::getegid()) {
      if (::fchown(fd, seen.st_uid, seen.st_gid) != 0) {
        // Not ours to give away: the file stays the user's.
      }
    }
    if (::fchmod(fd, seen.st_mode & 07777) != 0) return give_up(errno);
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(part.c_str());
    return fail(reason(error));
  }
  if (::rename(part.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(part.c_str());
    return fail(reason(error));
  }
  // The rename lives in the folder: synced too, so after a power cut the file is the new one.
  // The text is in place whatever this says.
  GCharPtr folder{g_path_get_dirname(target.c_str())};
  if (const int dir = ::open(folder.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

// The answer: null when cancelled, {path} once written, {path, error} when the write failed.
void write_chosen(std::string path, std::string text, Reply reply) {
  linux_presence::run_off_main([path, text = std::move(text)] { return write_text(path, text); },
                               [path, reply = std::move(reply)](Result<void> written) {
                                 if (written) return reply(Json{{"path", path}});
                                 reply(Json{{"path", path}, {"error", written.error()}});
                               });
}

// Test seam of the automation build: the path a test wants the chooser to answer.
std::optional<std::string> test_save_answer() {
  const char* file = std::getenv("TORVEX_TEST_SAVE_ANSWER");
  if (!file || !*file) return std::nullopt;
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  auto path = content.str();
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  return path;
}

// One save_text at a time, from its call until its answer: a second dialog would stack on the
// first, and two writes to one path would interleave. Held by the call's reply; let go when the
// reply is sent, or when it is dropped unsent (the dialog went away with the window).
class SaveTurn {
 public:
  static std::shared_ptr<SaveTurn> take() {
    if (busy().exchange(true)) return nullptr;
    return std::shared_ptr<SaveTurn>(new SaveTurn);
  }
  ~SaveTurn() { release(); }
  void release() {
    if (std::exchange(held_, false)) busy().store(false);
  }

 private:
  SaveTurn() = default;
  static std::atomic<bool>& busy() {
    static std::atomic<bool> flag{false};
    return flag;
  }
  bool held_ = true;
};

constexpr const char* kSaveBusyText = "Another file is still being saved: finish or cancel that save first.";

// The chooser starts in the user's documents folder, else their home; left alone, GTK would show
// the process's working folder.
std::string start_folder() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

void save_text(HostApp& app, const Call& call, Reply page_reply, bool automation) {
  auto turn = SaveTurn::take();
  if (!turn) return page_reply(fail(kSaveBusyText));
  Reply reply = [turn, page_reply = std::move(page_reply)](Result<Json> result) {
    turn->release();
    page_reply(std::move(result));
  };
  auto text = call.args.at("text").get<std::string>();
  const auto name = presence::safe_file_name(text_arg(call.args, "suggestedName"));
  if (automation) {
    if (auto answer = test_save_answer()) {
      if (answer->empty()) return reply(Json(nullptr));
      return write_chosen(std::move(*answer), std::move(text), std::move(reply));
    }
  }
  const auto title = text_arg(call.args, "title", "Save");
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), app.main_window(), GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto ok = add_filters(chooser, call.args); !ok) {
    g_object_unref(native);
    return reply(fail(ok.error()));
  }
  gtk_file_chooser_set_current_folder(chooser, start_folder().c_str());
  if (!name.empty()) gtk_file_chooser_set_current_name(chooser, name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  struct Pending {
    Reply reply;
    std::string text;
  };
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GCharPtr chosen{response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                                        : nullptr};
        if (chosen) {
          write_chosen(chosen.get(), std::move(pending->text), std::move(pending->reply));
        } else {
          pending->reply(Json(nullptr));
        }
        pending->reply = [](Result<Json>) {};  // answered
        g_object_unref(dialog);                 // the reference taken when it was shown
      }),
      new Pending{std::move(reply), std::move(text)}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void register_dialog_service(ServiceContext& ctx) {
  HostApp& app = ctx.app;
  const bool automation = ctx.automation;
  const std::vector<bridge::ArgSpec> message_args = {
      {"message", ArgType::Text}, {"title", ArgType::Text, Required::no}, {"kind", ArgType::Text, Required::no}};
  const std::vector<bridge::ArgSpec> file_args = {{"title", ArgType::Text, Required::no},
                                                  {"defaultPath", ArgType::Text, Required::no},
                                                  {"directory", ArgType::Bool, Required::no},
                                                  {"multiple", ArgType::Bool, Required::no},
                                                  {"filters", ArgType::Array, Required::no}};
  app.registry().add_service(
      {"dialog",
       {
           {"message", message_args,
            [&app](const Call& call, Reply reply) { message_dialog(app, call, std::move(reply), Buttons::ok); }},
           {"ask", message_args,
            [&app](const Call& call, Reply reply) { message_dialog(app, call, std::move(reply), Buttons::yes_no); }},
           {"confirm", message_args,
            [&app](const Call& call, Reply reply) { message_dialog(app, call, std::move(reply), Buttons::ok_cancel); }},
           {"open", file_args,
            [&app](const Call& call, Reply reply) { file_dialog(app, call, std::move(reply), false); }},
           {"save", file_args,
            [&app](const Call& call, Reply reply) { file_dialog(app, call, std::move(reply), true); }},
           {"save_text",
            {{"text", ArgType::Text, Required::yes, 64u << 20},
             {"suggestedName", ArgType::Text, Required::no, 255},
             {"title", ArgType::Text, Required::no},
             {"filters", ArgType::Array, Required::no}},
            [&app, automation](const Call& call, Reply reply) {
              save_text(app, call, std::move(reply), automation);
            }},
       }});
}

}  // namespace torvex::platform
