#pragma once
// The table layout written by the embedding generator (src/tools/embed_files.cpp).

#include <cstddef>
#include <span>
#include <string_view>

namespace torvex::assets {

struct EmbeddedFile {
  std::string_view path;        // "/index.html", "/assets/index-abc.js"
  std::string_view compressed;  // Brotli stream
  std::size_t size;             // decompressed size
};

// Generated tables, sorted by path.
std::span<const EmbeddedFile> ui_files();    // the UI layer's build output
std::span<const EmbeddedFile> icon_files();  // icons/*.png

}  // namespace torvex::assets
