#include "platform/linux/view_chrome.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/glib_ptr.hpp"

namespace torvex::platform {
namespace {

// Entries kept in an editable field, with the name the trace line gives them.
const char* editing_entry_name(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT: return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY: return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE: return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE: return "delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL: return "select-all";
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS: return "spelling-guess";
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND: return "no-guesses";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING: return "ignore-spelling";
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING: return "learn-spelling";
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR: return "ignore-grammar";
    default: return nullptr;
  }
}

// Drops every entry that is not an editing one, then the separators left at the ends or twice
// in a row.
void keep_editing_entries(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> drop;
  bool last_was_separator = true;  // a separator at the top is dropped too
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (last_was_separator) drop.push_back(item);
      last_was_separator = true;
      continue;
    }
    if (editing_entry_name(webkit_context_menu_item_get_stock_action(item))) {
      last_was_separator = false;
    } else {
      drop.push_back(item);
    }
  }
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  // A separator may now end the menu.
  while (auto* last = webkit_context_menu_last(menu)) {
    if (!webkit_context_menu_item_is_separator(last)) break;
    webkit_context_menu_remove(menu, last);
  }
}

// The entries the menu now holds, separators left out: editing ones by name, any other by its
// action number (which keep_editing_entries should never leave).
std::string describe_entries(WebKitContextMenu* menu) {
  std::string out;
  for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    const auto action = webkit_context_menu_item_get_stock_action(item);
    const char* name = editing_entry_name(action);
    out += " " + (name ? std::string(name) : "action-" + std::to_string(static_cast<int>(action)));
  }
  return out.empty() ? " none" : out;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer trace) {
  if (webkit_hit_test_result_context_is_editable(hit)) {
    keep_editing_entries(menu);
  } else {
    webkit_context_menu_remove_all(menu);
  }
  if (trace) {
    // stdout, where the automation build also writes the page's console, so a WebDriver
    // client reading the browser's log sees both in order.
    std::printf("torvex: context menu:%s\n", describe_entries(menu).c_str());
    std::fflush(stdout);
  }
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: no menu at all
}

}  // namespace

void paint_dark_background(GtkWindow* window, WebKitWebView* view) {
  GdkRGBA colour{};
  gdk_rgba_parse(&colour, kDarkBackground);
  webkit_web_view_set_background_color(view, &colour);
  auto css = adopt(gtk_css_provider_new());
  const std::string rule = std::string("window { background-color: ") + kDarkBackground + "; }";
  gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void keep_context_menu_to_editing(WebKitWebView* view, bool trace) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), trace ? GINT_TO_POINTER(1) : nullptr);
}

void keep_cookies_between_runs(WebKitWebsiteDataManager* manager, const std::string& data_dir) {
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  const auto file = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager), file.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

}  // namespace torvex::platform
