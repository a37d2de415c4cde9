/*
 * Checks the steps that turn an app URL into a served file. asset_request_path reduces the URL to
 * a decoded path without its leading slash, resolve_asset looks that path up in a table with
 * fallbacks, and asset_content_type picks the type from the path and the first bytes. The lookup
 * tests chain the first two steps, so their cases start from whole URLs.
 */
#include "shell/pure/asset_resolve.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumora {
namespace {

TEST(AssetRequestPath, CutsQueryFragmentSlashAndDecodes) {
  struct Case {
    const char* url;
    std::string path;
  };
  // The query and fragment are cut before decoding, which is why "%3Fq" survives as "?q". One
  // trailing slash is dropped, and an empty path becomes "index.html". A sequence cut short gives
  // a single replacement character, so the two bytes of "%E2%9C" become one U+FFFD.
  const std::vector<Case> cases = {
      {"lumora://localhost/", "index.html"},
      {"lumora://localhost", "index.html"},
      {"lumora://localhost/?x=1", "index.html"},
      {"lumora://localhost/app/home", "app/home"},
      {"lumora://localhost/app/home/", "app/home"},
      {"lumora://localhost/app/home//", "app/home/"},  // only one "/" goes
      {"lumora://localhost/app/home?tab=2", "app/home"},
      {"lumora://localhost/app/home#top", "app/home"},
      {"lumora://localhost/app/home/?a=/b#c?d", "app/home"},
      {"lumora://localhost/a%20b.txt", "a b.txt"},
      {"lumora://localhost/%E2%9C%93.txt", "\xE2\x9C\x93.txt"},
      {"lumora://localhost/bad%FF.txt", "bad\xEF\xBF\xBD.txt"},  // invalid UTF-8 -> U+FFFD
      {"lumora://localhost/trunc%E2%9C", "trunc\xEF\xBF\xBD"},
      {"lumora://localhost/pct%2", "pct%2"},  // incomplete escape kept
      {"lumora://localhost/%3Fq", "?q"},      // encoded "?" is part of the path
      {"/plain/path", "plain/path"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_request_path(c.url), c.path) << c.url;
}

class AssetTableTest : public ::testing::Test {
 protected:
  // One shared byte is enough, since the lookups are judged by path alone.
  static constexpr std::uint8_t kData[] = {0};
  // Sorted by path, as the packer writes it.
  std::vector<Asset> entries = {
      {"/_app/immutable/assets/pdf.worker.mjs", kData, 1, 1},
      {"/a b.txt", kData, 1, 1},
      {"/about.html", kData, 1, 1},
      {"/docs/index.html", kData, 1, 1},
      {"/index.html", kData, 1, 1},
      {"/papers/sample.pdf", kData, 1, 1},
  };
  // The table is built from a pointer into entries, so it has to be declared after that vector,
  // and entries must not grow or shrink later.
  AssetTable table{entries.data(), entries.size()};
};

TEST_F(AssetTableTest, FallbackOrder) {
  struct Case {
    const char* url;
    const char* key;
  };
  // The path is tried as it stands, with ".html", and with "/index.html", before the root page
  // answers. "docs" is found as "/docs/index.html", while "app/home" matches nothing and gets
  // "/index.html", so the page's own router can handle it.
  const std::vector<Case> cases = {
      {"lumora://localhost/", "/index.html"},
      {"lumora://localhost/index.html", "/index.html"},
      {"lumora://localhost/about", "/about.html"},
      {"lumora://localhost/about.html", "/about.html"},
      {"lumora://localhost/docs", "/docs/index.html"},
      {"lumora://localhost/docs/", "/docs/index.html"},
      {"lumora://localhost/app/home", "/index.html"},
      {"lumora://localhost/app/reader/42?page=3", "/index.html"},
      {"lumora://localhost/a%20b.txt", "/a b.txt"},
      {"lumora://localhost/About", "/index.html"},  // keys are case-sensitive
      {"lumora://localhost/papers/sample.pdf", "/papers/sample.pdf"},
      {"lumora://localhost/_app/immutable/assets/pdf.worker.mjs",
       "/_app/immutable/assets/pdf.worker.mjs"},
  };
  for (const auto& c : cases) {
    // The request path has no leading slash and the table's keys do, so the lookup has to add it:
    // "about" ends at "/about.html".
    const Asset* a = resolve_asset(table, asset_request_path(c.url));
    ASSERT_NE(a, nullptr) << c.url;
    EXPECT_EQ(a->path, c.key) << c.url;
  }
}

TEST_F(AssetTableTest, EmptyTableHasNoRoot) {
  AssetTable empty{nullptr, 0};
  EXPECT_EQ(resolve_asset(empty, "index.html"), nullptr);
  // find_asset looks for the exact key and has no fallback. Through resolve_asset the same path
  // would end at the root page.
  EXPECT_EQ(find_asset(table, "/missing"), nullptr);
}

// Returns a view and copies nothing, so the text must outlive the span. The string literals in the
// table do.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(AssetContentType, SvgThenSignatureThenExtension) {
  using namespace std::string_view_literals;
  struct Case {
    const char* path;
    // Heads containing zero bytes need the sv suffix, because a plain literal would be cut at its
    // first zero and the signature lost.
    std::string_view head;
    const char* type;
  };
  // An .svg path wins even over PNG bytes. Next comes a known signature, then the extension in any
  // letter case. What neither settles is application/octet-stream, as for ".bcmap" or a name
  // without an extension.
  const std::vector<Case> cases = {
      {"/logo.svg", "<svg", "image/svg+xml"},
      {"/odd.svg", "\x89PNG\r\n\x1a\n", "image/svg+xml"},
      {"/icon-192.png", "\x89PNG\r\n\x1a\n", "image/png"},
      {"/photo.jpg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"/papers/sample.pdf", "%PDF-1.7", "application/pdf"},
      {"/pdfjs-assets/wasm/openjpeg.wasm", "\0asm\1\0\0\0"sv, "application/wasm"},
      {"/f.woff2", "wOF2", "font/woff2"},
      {"/pdfjs-assets/standard_fonts/LiberationSans-Regular.ttf", "\0\1\0\0\0\x10"sv, "font/ttf"},
      {"/_app/immutable/assets/pdf.worker.B1D2UnXD.mjs", "import", "text/javascript"},
      {"/_app/immutable/entry/start.js", "export", "text/javascript"},
      {"/_app/immutable/assets/app.css", ":root", "text/css"},
      {"/x.less", "a", "text/css"},
      {"/x.sass", "a", "text/css"},
      {"/x.styl", "a", "text/css"},
      {"/index.html", "<!doctype html>", "text/html"},
      {"/_app/version.json", "{}", "application/json"},
      {"/x.jsonld", "{}", "application/ld+json"},
      {"/x.csv", "a,b", "text/csv"},
      {"/favicon.ico", "xx", "image/vnd.microsoft.icon"},
      {"/x.mp4", "xx", "video/mp4"},
      {"/x.rtf", "{\\rtf", "application/rtf"},
      {"/robots.txt", "User-agent", "text/plain"},
      {"/x.bin", "zz", "application/octet-stream"},
      {"/x.wasm", "zz", "application/octet-stream"},  // WebAssembly only by its signature
      {"/pdfjs-assets/cmaps/GBT-V.bcmap", "\xE0\x01", "application/octet-stream"},
      {"/manifest.webmanifest", "{}", "application/octet-stream"},
      {"/pdfjs-assets/cmaps/LICENSE", "Copyright", "application/octet-stream"},
      {"/UPPER.JS", "x", "text/javascript"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(asset_content_type(c.path, bytes(c.head)), c.type) << c.path;
}

}  // namespace
}  // namespace lumora
