// Lookup in the embedded file table, over a small fixture table compressed the same way.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "lib/assets/asset_table.hpp"
#include "tests/row_label.hpp"

using namespace torvex::assets;

namespace {

// `size` goes in as the buffer's capacity and comes back as the number of bytes written. The final
// resize cuts the unused tail, so the fixture holds just the compressed stream.
std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// The order of these definitions matters: objects in one source file are initialised from top to
// bottom, so the plain texts must come before their compressed forms, and those before the table.
const std::string kIndex = "<!doctype html><title>Torvex</title>";
const std::string kScript = "console.log('hi')";
const std::string kIndexZ = compress(kIndex);
const std::string kScriptZ = compress(kScript);
const std::string kFontZ = compress("wOF2");
// The last field is the length before compression, which decompress checks; the font's 4 is the
// length of "wOF2". The damage test below picks the index page by position, as kFiles[2], so
// moving rows breaks it.
const EmbeddedFile kFiles[] = {
    {"/assets/app.js", kScriptZ, kScript.size()},
    {"/assets/font.woff2", kFontZ, 4},
    {"/index.html", kIndexZ, kIndex.size()},
};

struct Case {
  const char* label;
  const char* request;
  int status;
  const char* served;  // path of the file served, or "" for 404
};

}  // namespace

class Lookups : public ::testing::TestWithParam<Case> {};

// A 404 carries no file, so the null pointer is turned into "" to match the table's `served`
// column.
TEST_P(Lookups, ServeExactPathsHistoryRoutesOrNotFound) {
  const auto r = lookup(kFiles, GetParam().request);
  EXPECT_EQ(r.status, GetParam().status) << GetParam().request;
  EXPECT_EQ(r.file ? std::string(r.file->path) : "", GetParam().served) << GetParam().request;
}

// An unknown path without an extension, such as "/login", is taken as a page route and gets the
// index, while "/favicon.ico" has one and is a 404. Escapes are decoded before matching:
// "%61pp.js" finds app.js, but "%2e%2e" is refused just as ".." is. A query is ignored, and upper
// case does not match.
INSTANTIATE_TEST_SUITE_P(
    Table, Lookups,
    ::testing::Values(Case{"Root", "/", 200, "/index.html"}, Case{"IndexFile", "/index.html", 200, "/index.html"},
                      Case{"Script", "/assets/app.js", 200, "/assets/app.js"},
                      Case{"ScriptWithQuery", "/assets/app.js?v=1", 200, "/assets/app.js"},
                      Case{"PercentEncodedLetter", "/assets/%61pp.js", 200, "/assets/app.js"},
                      Case{"HistoryRouteDeep", "/app/deployments/42", 200, "/index.html"},
                      Case{"HistoryRoute", "/login", 200, "/index.html"},
                      Case{"MissingAsset", "/assets/missing.js", 404, ""},
                      Case{"MissingRootFile", "/favicon.ico", 404, ""},
                      Case{"DotDot", "/assets/../index.html", 404, ""},
                      Case{"EncodedDotDot", "/assets/%2e%2e/index.html", 404, ""},
                      Case{"EncodedSlashTraversal", "/..%2f..%2fetc%2fpasswd", 404, ""},
                      Case{"EncodedNul", "/assets/app.js%00.png", 404, ""}, Case{"BadPercentEscape", "/%zz", 404, ""},
                      Case{"Empty", "", 404, ""}, Case{"NoLeadingSlash", "assets/app.js", 404, ""},
                      Case{"DoubleSlash", "//assets/app.js", 404, ""}, Case{"UpperCase", "/ASSETS/APP.JS", 404, ""}),
    torvex::tests::RowLabel{});

// The HTML flag follows the file served, not the request, so "/some/route" has it through the
// index page. For content types the extension's case is ignored, and a dot in a directory name
// does not count: "/a.b/c" has no extension and falls back to the generic binary type.
TEST(Assets, ContentTypesAndThePolicyFlag) {
  EXPECT_TRUE(lookup(kFiles, "/").is_html);
  EXPECT_TRUE(lookup(kFiles, "/some/route").is_html);
  EXPECT_FALSE(lookup(kFiles, "/assets/app.js").is_html);
  EXPECT_EQ(lookup(kFiles, "/assets/app.js").content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(lookup(kFiles, "/assets/font.woff2").content_type, "font/woff2");
  EXPECT_EQ(content_type_for("/a/b.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("/a.b/c"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/x.svg"), "image/svg+xml");
}

TEST(Assets, DecompressesAndDetectsDamage) {
  EXPECT_EQ(*decompress(kFiles[2]), kIndex);
  // The stream itself is valid but yields 36 bytes where the table claims 37, so a length mismatch
  // alone must make decompress fail.
  const EmbeddedFile wrong_size{"/index.html", kIndexZ, kIndex.size() + 1};
  EXPECT_FALSE(decompress(wrong_size));
  // Here the bytes are not a Brotli stream at all, so the failure comes from decoding.
  const EmbeddedFile garbage{"/index.html", "not brotli at all", 10};
  EXPECT_FALSE(decompress(garbage));
}
