#pragma once
// Serving the embedded UI: request path -> file, content type, status.

#include <span>
#include <string>
#include <string_view>

#include "lib/assets/embedded.hpp"
#include "lib/util/result.hpp"

namespace torvex::assets {

struct Lookup {
  int status = 404;                    // 200 or 404
  const EmbeddedFile* file = nullptr;  // set when status is 200
  std::string_view content_type;       // of the file served
  bool is_html = false;                // HTML documents carry the content security policy
};

// Looks `request_path` (the URL's path, possibly percent-encoded, with or without query) up in
// `files` (sorted by path). "/" means "/index.html"; a path that is not in the table and whose
// last segment has no extension gets "/index.html" (so history routes survive a reload); any
// other miss is a 404. Lookups are exact keys: no path, encoded or not, reaches anything else.
Lookup lookup(std::span<const EmbeddedFile> files, std::string_view request_path);

std::string_view content_type_for(std::string_view path);

// Decompresses one file.
Result<std::string> decompress(const EmbeddedFile& file);

}  // namespace torvex::assets
