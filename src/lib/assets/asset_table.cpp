/*
 * Resolves request paths to files embedded in the program and unpacks their Brotli data. A lookup
 * cuts off the query, decodes the path, rejects forms that name no file, then searches the table,
 * falling back to the index page for paths that look like page routes. Decompression is a separate
 * step, so a lookup alone never unpacks anything.
 */
#include "lib/assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

namespace torvex::assets {
namespace {

// Binary search, so the table must be sorted by path in byte order; an unsorted one would miss
// entries. The result points into the caller's span.
const EmbeddedFile* find(std::span<const EmbeddedFile> files, std::string_view path) {
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  return (it != files.end() && it->path == path) ? &*it : nullptr;
}

// Decodes once, so "%2541" becomes "%41" and stays that way. A cut-off or non-hex escape fails the
// whole path.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%2F" this is 2 * 16 + 15 = 47, the slash.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a directory, so "/v1.2/readme" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (auto [e, type] : types) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

Lookup lookup(std::span<const EmbeddedFile> files, std::string_view request_path) {
  request_path = request_path.substr(0, request_path.find_first_of("?#"));
  // Decoding comes before the checks below, so "%2e%2e" is seen as "..".
  auto decoded = percent_decode(request_path);
  if (!decoded || decoded->empty() || decoded->front() != '/' || decoded->find('\0') != std::string::npos) {
    return {};
  }
  // Dot segments and empty segments name nothing in the table.
  for (std::string_view seg : {"/./", "/../", "//"}) {
    if (decoded->find(seg) != std::string::npos) return {};
  }
  // A final dot segment has no slash after it, so the search above does not find it.
  if (decoded->ends_with("/.") || decoded->ends_with("/..")) return {};
  std::string path = *decoded == "/" ? "/index.html" : *decoded;
  const EmbeddedFile* file = find(files, path);
  if (!file) {
    // A missing "/app.js" stays not found, while "/projects/42" has no dot in its last segment and
    // gets the index page.
    const auto last = path.substr(path.rfind('/') + 1);
    if (last.find('.') != std::string::npos) return {};
    file = find(files, "/index.html");
    if (!file) return {};
  }
  // Typed by the file found, not the request, so a route served by the index page is still HTML.
  const auto type = content_type_for(file->path);
  return {200, file, type, type.starts_with("text/html")};
}

Result<std::string> decompress(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  // Holds the buffer's capacity going in and the number of bytes written coming out; a short
  // result counts as damage too.
  std::size_t size = out.size();
  const auto status =
      BrotliDecoderDecompress(file.compressed.size(), reinterpret_cast<const std::uint8_t*>(file.compressed.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) {
    return fail("embedded file " + std::string(file.path) + " is damaged");
  }
  return out;
}

}  // namespace torvex::assets
