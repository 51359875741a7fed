// Native dialogs for the page: message, ask, confirm (GTK message dialogs) and open, save
// (the desktop's file chooser). Each is modal to the main window and answers when closed;
// none blocks the main loop while it is open.

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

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
  if (saving) gtk_file_chooser_set_current_name(chooser, base);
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

}  // namespace

void register_dialog_service(ServiceContext& ctx) {
  HostApp& app = ctx.app;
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
       }});
}

}  // namespace torvex::platform
