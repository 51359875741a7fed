/*
 * Cleans a suggested file name in three passes: repair the UTF-8, compose the letters (NFC), then
 * copy or replace each character. The order matters, because the later passes step through the
 * text by whole characters and need valid UTF-8.
 */
#include "lib/presence/file_name.hpp"

#include <glib.h>

namespace torvex::presence {
namespace {

constexpr char kReplacement = '_';
constexpr std::size_t kMaxNameBytes = 255;  // what a Linux file system takes in one name

// `text` with every byte that does not start or continue a valid UTF-8 character replaced.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const gchar* end = nullptr;
    // Sets end to the first bad byte, or to the end of the text. A NUL counts as bad, so none is
    // left to stop the later loop early.
    g_utf8_validate_len(text.data(), text.size(), &end);
    const auto good = static_cast<std::size_t>(end - text.data());
    out.append(text.substr(0, good));
    if (good == text.size()) break;
    out.push_back(kReplacement);
    text.remove_prefix(good + 1);
  }
  return out;
}

bool allowed(gunichar c) { return g_unichar_isalpha(c) || g_unichar_isdigit(c) || c == ' ' || c == '.' || c == '_' || c == '-'; }

}  // namespace

std::string safe_file_name(std::string_view suggested) {
  const std::string valid = valid_utf8(suggested);
  gchar* composed = g_utf8_normalize(valid.data(), static_cast<gssize>(valid.size()), G_NORMALIZE_NFC);
  const std::string text = composed ? composed : valid;
  g_free(composed);

  std::string out;
  for (const gchar* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    // Only a leading dot is replaced: ".a.txt" becomes "_a.txt".
    const bool keep = allowed(c) && !(out.empty() && c == '.');
    const std::size_t bytes = keep ? static_cast<std::size_t>(g_utf8_next_char(p) - p) : 1;
    // Stops before a character that would not fit whole: at 254 bytes, a two-byte letter ends the
    // name instead of being split.
    if (out.size() + bytes > kMaxNameBytes) break;
    if (keep) {
      out.append(p, bytes);
    } else {
      out.push_back(kReplacement);
    }
  }
  return out;
}

}  // namespace torvex::presence
