#pragma once
// The file name the page suggests for a save dialog (save_text's `suggestedName`). The dialog
// shows it as typed, so what the page sends is made plain first: letters and digits of any
// script, space, '.', '_' and '-' stay, anything else (path separators, control characters,
// bidirectional marks such as U+202E that make "gol.exe" read as "exe.log") becomes '_', and
// the name never starts with a dot (a hidden file such as ".bash_login").

#include <string>
#include <string_view>

namespace torvex::presence {

// The suggested name as the dialog shows it; empty when `suggested` is empty. Text that is not
// valid UTF-8 has each bad byte replaced; letters are compared in their composed form (NFC).
std::string safe_file_name(std::string_view suggested);

}  // namespace torvex::presence
