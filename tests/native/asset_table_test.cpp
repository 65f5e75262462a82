/*
 * Compares the embedded asset table with the files of the fixture directory, read fresh from disk
 * in each run. Serving is followed from the URL to a key, from the key to decoded bytes, and on to
 * the content type and, for the page, the script policy. Tests of damaged or incomplete tables
 * change a copy of the records and leave the embedded ones as they are.
 */
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "lib/assets/asset_server.h"
#include "lib/config/app_config.h"

namespace fs = std::filesystem;
using namespace mivo::assets;

namespace {

constexpr std::string_view kOrigin = "mivo://app";

// A file that cannot be opened reads as an empty string; the comparison with the table is what
// shows it. Binary mode keeps the bytes as they are.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string as_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

std::string policy() { return mivo::config::load_app_config()->csp; }

std::string sha256_source(const std::string& plain) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), d);
  // 32 hash bytes become 44 base64 characters and a closing zero, which fit in 64.
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, d, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

}  // namespace

TEST(AssetTable, EveryKeyRoundTripsToItsDistBytes) {
  auto table = embedded_table();
  size_t files = 0;
  for (auto& e : fs::recursive_directory_iterator(MIVO_FIXTURE_DIST)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // Keys are paths below the directory with forward slashes and a leading one, such as
    // /assets/app-Ab12-x.js.
    std::string key = "/" + fs::relative(e.path(), MIVO_FIXTURE_DIST).generic_string();
    auto got = get(table, key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(as_text(*got), read_file(e.path())) << key;
  }
  // The loop shows that each file has a record; equal counts show the other direction, that no
  // record is left without a file.
  EXPECT_EQ(table.records.size(), files);
  EXPECT_FALSE(get(table, "/nope.js"));
  EXPECT_TRUE(get(table, "index.html"));  // the leading "/" is added
}

TEST(AssetTable, ServesByTheAlgorithm) {
  auto table = embedded_table();
  std::string index = read_file(fs::path(MIVO_FIXTURE_DIST) / "index.html");
  std::string app_js = read_file(fs::path(MIVO_FIXTURE_DIST) / "assets/app-Ab12-x.js");
  std::string png = read_file(fs::path(MIVO_FIXTURE_DIST) / "pixel.bin");
  struct Case {
    // `key` names the record that answers, while `type` follows the path asked for. The two can
    // part: assets/missing-1.js gets the bytes of index.html but is still called text/javascript.
    std::string url, key, type, body;
    // True where the page itself is the answer, since the policy goes out with index.html and not
    // with scripts, styles or images.
    bool csp;
  } cases[] = {
      {"mivo://app/", "/index.html", "text/html", index, true},
      {"mivo://app", "/index.html", "text/html", index, true},
      {"mivo://app/projects/p-17", "/index.html", "text/html", index, true},
      {"mivo://app/assets/missing-1.js", "/index.html", "text/javascript", index, true},
      {"mivo://app/index.html?q=1#f", "/index.html", "text/html", index, true},
      {"mivo://app/assets/app%2DAb12-x.js", "/assets/app-Ab12-x.js", "text/javascript", app_js, false},
      {"mivo://app/assets/app-Ab12-x.js?v=2", "/assets/app-Ab12-x.js", "text/javascript", app_js, false},
      {"mivo://app/pixel.bin", "/pixel.bin", "image/png", png, false},
      {"mivo://app/logo.svg", "/logo.svg", "image/svg+xml", read_file(fs::path(MIVO_FIXTURE_DIST) / "logo.svg"), false},
      {"mivo://app/assets/app-Ab12-x.css", "/assets/app-Ab12-x.css", "text/css",
       read_file(fs::path(MIVO_FIXTURE_DIST) / "assets/app-Ab12-x.css"), false},
      {"http://elsewhere/assets/app-Ab12-x.js", "/index.html", "text/html", index, true},
  };
  for (auto& c : cases) {
    // Query and fragment are dropped and %2D is decoded before the lookup. A URL outside kOrigin
    // gets the page as text/html, even when its path names an existing script.
    auto r = serve(table, policy(), kOrigin, c.url);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.resolved_key, c.key) << c.url;
    EXPECT_EQ(r.content_type, c.type) << c.url;
    EXPECT_EQ(as_text(r.body), c.body) << c.url;
    // Just whether a policy is present; its text is checked in the next test.
    EXPECT_EQ(!r.csp.empty(), c.csp) << c.url;
  }
}

TEST(AssetTable, PagePolicyIsTheConfiguredOneWithScriptHashesFromThePlainBytes) {
  auto table = embedded_table();
  std::string expected = policy();
  // The expected text is made by appending hashes to the end of the policy, which is right only
  // while script-src is the last directive.
  ASSERT_TRUE(expected.ends_with("script-src 'self'"));
  // Hashes in the order of the file names compared without regard to case.
  for (auto name : {"app-Ab12-x.js", "Lazy-Zz9.js"})
    expected += " " + sha256_source(read_file(fs::path(MIVO_FIXTURE_DIST) / "assets" / name));
  EXPECT_EQ(serve(table, policy(), kOrigin, "mivo://app/").csp, expected);
  // The opening quote and "sha256-" are 8 characters, the base64 text 44 and the closing quote 1:
  // 53 in all.
  for (auto h : table.script_hashes) EXPECT_EQ(h.size(), 53u);
  // 'self' is added when script-src lacks it; a policy without it gets the directive.
  EXPECT_EQ(page_policy("default-src 'self'; script-src https:", {"'sha256-x'"}),
            "default-src 'self'; script-src 'self' https: 'sha256-x'");
  // With no script-src at all, the directive is added at the end, with 'self' before the hashes.
  EXPECT_EQ(page_policy("default-src 'self'", {"'sha256-x'"}), "default-src 'self'; script-src 'self' 'sha256-x'");
}

TEST(AssetTable, EachRecordIsDecodedOnceAndServedFromMemory) {
  auto table = embedded_table();
  auto first = decoded(table, "/index.html");
  ASSERT_TRUE(first);
  // Comparing addresses shows that both spellings of the key reach one kept buffer; equal contents
  // would not.
  EXPECT_EQ(decoded(table, "index.html").get(), first.get());  // the same bytes, not a second decode
  EXPECT_EQ(serve(table, policy(), kOrigin, "mivo://app/").body, *first);
  // Asked twice on purpose: had the first answer moved the kept bytes out, this body would be
  // empty.
  EXPECT_EQ(serve(table, policy(), kOrigin, "mivo://app/").body, *first);
}

TEST(AssetTable, CorruptedRecordFallsBackToThePage) {
  auto table = embedded_table();
  std::vector<AssetRecord> records(table.records.begin(), table.records.end());
  // Static, so the bytes outlive any record or table made from them.
  static const std::uint8_t garbage[] = {0xff, 0x00, 0x13, 0x37, 0x42};
  for (auto& r : records)
    if (r.key == "/assets/app-Ab12-x.js") r.stored = garbage;
  EmbeddedAssetTable broken{records, table.script_hashes, table.page_hashes};
  // The key is still in the table but its bytes no longer decode, and that counts as not found.
  EXPECT_FALSE(get(broken, "/assets/app-Ab12-x.js"));
  auto r = serve(broken, policy(), kOrigin, "mivo://app/assets/app-Ab12-x.js");
  EXPECT_EQ(r.resolved_key, "/index.html");
  // The type still comes from the path asked for, as with a missing script.
  EXPECT_EQ(r.content_type, "text/javascript");
  // Without index.html nothing can answer: status 500.
  std::vector<AssetRecord> no_index;
  for (auto& rec : table.records)
    if (rec.key != "/index.html") no_index.push_back(rec);
  EXPECT_EQ(serve({no_index, {}, {}}, policy(), kOrigin, "mivo://app/").status, 500);
}

TEST(AssetTable, ContentTypesBySignatureThenExtension) {
  static const std::uint8_t jpeg[] = {0xFF, 0xD8, 0xFF, 0xE0};
  static const std::uint8_t wasm[] = {0, 'a', 's', 'm', 1, 0, 0, 0};
  struct Case {
    std::string path;
    // Empty data leaves the path alone to decide, which is how most extensions are tested here.
    std::span<const std::uint8_t> data;
    std::string type;
  } cases[] = {
      {"/a.bin", jpeg, "image/jpeg"},      {"/m.wasm", wasm, "application/wasm"},
      {"/f.woff2", {}, "font/woff2"},      {"/f.woff", {}, "font/woff"},
      {"/i.webp", {}, "image/webp"},       {"/i.JPG", {}, "image/jpeg"},
      {"/i.gif", {}, "image/gif"},         {"/favicon.ico", {}, "image/x-icon"},
      {"/s.mp3", {}, "audio/mpeg"},        {"/v.mp4", {}, "video/mp4"},
      {"/v.webm", {}, "video/webm"},       {"/d.json", {}, "application/json"},
      {"/r.txt", {}, "text/plain"},        {"/a.js.map", {}, "application/json"},
      {"/m.mjs", {}, "text/javascript"},   {"/x.unknown", {}, "text/html"},
      {"/route", {}, "text/html"},         {"/dir.v2/route", {}, "text/html"},
      {"/logo.svg", jpeg, "image/svg+xml"},
  };
  // A signature beats an unknown extension (/a.bin with JPEG bytes), but .svg holds even against
  // JPEG bytes. Extensions match in any case, and the last one counts, so /a.js.map is JSON. An
  // unknown or absent extension gives text/html, and the dot in /dir.v2/route belongs to a
  // directory and is no extension.
  for (auto& c : cases) EXPECT_EQ(content_type(c.path, c.data), c.type) << c.path;
}

TEST(AssetTable, PercentDecodingIsLossyUtf8) {
  EXPECT_EQ(percent_decode_lossy("/a%2Db%20c"), "/a-b c");
  // Three escapes form one character, so the bytes have to be gathered before they are read as
  // UTF-8.
  EXPECT_EQ(percent_decode_lossy("/%E4%BD%A0"), "/\xE4\xBD\xA0");
  // %FF gives a byte that UTF-8 does not allow, which becomes U+FFFD, the bytes EF BF BD. %zz has
  // no hex digits and stays as written.
  EXPECT_EQ(percent_decode_lossy("/%FF%zz"), "/\xEF\xBF\xBD%zz");
  // A percent sign with nothing after it is kept too.
  EXPECT_EQ(percent_decode_lossy("/100%"), "/100%");
}
