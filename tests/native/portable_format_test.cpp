/*
 * Checks the helpers behind portable project folders: recognising such a folder by its extension,
 * validating and collecting asset paths, reading and writing the manifest, reading text under a
 * size cap and hashing files. The tests share no state, and most walk a local table of inputs with
 * the failing case named in the message. Error texts are compared in full, so rewording a message
 * in the library breaks these tests. Those that need real files make them in a TempDir of their
 * own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "file_test_support.h"
#include "lib/commands/json_strict.h"
#include "lib/commands/portable_format.h"

using namespace mivo;
using namespace mivo::commands;
using namespace mivo::testing;

// Only the last path component counts, compared without regard to case, after a trailing slash or
// "/." is dropped. A bare "/d/.mivoproject" fails because nothing precedes the extension, while
// "a..mivoproject" passes with "a." before it.
TEST(PortableExtension, Table) {
  struct Case {
    const char* path;
    bool yes;
  } cases[] = {
      {"/d/Demo.MivoProject", true}, {"/d/Demo.mivoproject/", true}, {"Demo.mivoproject", true},
      {"/d/Demo.mivoproject/.", true}, {"/d/Demo.mivoproject.bak", false}, {"/d/.mivoproject", false},
      {"/d/Demo", false},            {"/d/Demo.mivoproject/..", false}, {"", false},
      {"/d/Demo.mivoprojec", false}, {"/d/a..mivoproject", true},
  };
  for (const auto& c : cases) EXPECT_EQ(has_portable_extension(c.path), c.yes) << c.path;
}

// Backslashes become slashes before the path is judged, but "." and empty segments stay as
// written. The prefix must be exactly "assets/", so "Assets/a.png" and plain "assets" fail. A ".."
// segment has an error of its own, which quotes the caller's text with its original backslashes.
TEST(AssetPath, Table) {
  struct Case {
    std::string text;
    std::string result;  // the relative path, or the error
    bool ok;
  } cases[] = {
      {"assets\\images\\a.png", "assets/images/a.png", true},
      {"assets/./a.png", "assets/./a.png", true},
      {"assets//a.png", "assets//a.png", true},
      {"assets/", "assets/", true},
      {"Assets/a.png", "便携工程包含无效的素材路径", false},
      {"images/a.png", "便携工程包含无效的素材路径", false},
      {"assets", "便携工程包含无效的素材路径", false},
      {std::string("assets/a\0.png", 13), "便携工程包含无效的素材路径", false},
      {"assets/../project.json", "便携工程素材路径不安全：assets/../project.json", false},
      {"assets\\..\\project.json", "便携工程素材路径不安全：assets\\..\\project.json", false},
      {"assets/images/..", "便携工程素材路径不安全：assets/images/..", false},
  };
  for (const auto& c : cases) {
    auto r = validate_asset_path(c.text);
    // Stops the test on a mismatch, since the next line picks value or error by the same flag.
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    EXPECT_EQ(r.ok() ? *r : r.error(), c.result) << c.text;
  }
}

TEST(AssetRefs, ClassifiesEveryString) {
  // Ref strings land in the first set, Unsaved ones in the second, Ignored ones in neither. Web
  // addresses and absolute paths need a media extension, with query and fragment disregarded;
  // blob:, browser-media: and file: entries here count without one. Surrounding spaces are
  // tolerated for "  Blob:xyz  " but not for " assets/a.png".
  enum Kind { Ref, Unsaved, Ignored };
  struct Case {
    const char* s;
    Kind kind;
  } cases[] = {
      {"assets/images/a.png", Ref},
      {"assets/readme.txt", Ref},
      {"assets\\videos\\b.mp4", Ref},
      {" assets/a.png", Ignored},
      {"ASSETS/A.PNG", Ignored},
      {"https://cdn.example/x/pic.PNG?size=2", Unsaved},
      {"http://e.example/song.mp3#t=1", Unsaved},
      {"C:\\Users\\me\\clip.mp4", Unsaved},
      {"\\\\server\\share\\voice.wav", Unsaved},
      {"D:a.mov", Unsaved},
      {"/home/me/Videos/clip.mp4", Unsaved},
      {"file:///home/me/readme", Unsaved},
      {"blob:https://app/123", Unsaved},
      {"DATA:IMAGE/PNG;base64,AAAA", Unsaved},
      {"browser-media://m1", Unsaved},
      {"  Blob:xyz  ", Unsaved},
      {"https://example.com/page", Ignored},
      {"a.mp4", Ignored},
      {"clips/a.mp4", Ignored},
      {"data:text/plain,hello", Ignored},
      {"/home/me/notes.txt", Ignored},
      {"C:\\docs\\a.txt", Ignored},
  };
  for (const auto& c : cases) {
    RefSet refs, unsaved;
    // dump() quotes and escapes the string, so Windows paths with backslashes survive the parse.
    // The value sits inside nested arrays and objects, which also proves that the walk descends.
    collect_asset_refs(nlohmann::json::parse(R"({"nodes":[{"v":[)" + nlohmann::json(c.s).dump() + "]}]}"), refs,
                       unsaved);
    EXPECT_EQ(refs.size(), c.kind == Ref ? 1u : 0u) << c.s;
    EXPECT_EQ(unsaved.size(), c.kind == Unsaved ? 1u : 0u) << c.s;
    // EXPECT does not stop the test, so begin() must be guarded against an empty set.
    if (c.kind == Unsaved && !unsaved.empty()) {
      EXPECT_EQ(*unsaved.begin(), c.s) << "kept exactly as written";
    }
  }

  // Object keys are not references: "assets/x.png" as a key is left out. The two spellings of
  // a.png collapse into one entry once their slashes agree.
  RefSet refs, unsaved;
  collect_asset_refs(nlohmann::json::parse(R"({"assets/x.png": 1, "a": ["assets\\i\\a.png", "assets/i/a.png",
      {"b": "https://h/z.png", "c": "blob:q"}, 3, true, null]})"), refs, unsaved);
  EXPECT_EQ(refs, (RefSet{"assets/i/a.png"}));
  EXPECT_EQ(*unsaved.begin(), "blob:q") << "smallest in byte order first";
}

// The extension matches in either case, and a name that is only an extension, such as ".png", gets
// the generic type.
TEST(MimeTable, Table) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"assets/a.JPG", "image/jpeg"},  {"assets/a.m4a", "audio/mp4"},    {"assets/a.mov", "video/quicktime"},
      {"assets/a.flac", "audio/flac"}, {"assets/a.tiff", "application/octet-stream"},
      {"assets/noext", "application/octet-stream"}, {"assets/.png", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

TEST(ManifestReader, Mutations) {
  const std::string asset = R"({"path":"assets/a.png","sizeBytes":3,"sha256":"ab","mimeType":"image/png"})";
  // An empty second argument means the default asset; top_extra is spliced in after the assets
  // array, so it must bring its own leading comma.
  auto manifest = [&](const std::string& top_extra, const std::string& a = "") {
    return R"({"kind":"k","version":1,"createdAt":"t","project":{"name":"n"},"assets":[)" + (a.empty() ? asset : a) +
           "]" + top_extra + "}";
  };
  struct Case {
    std::string name;
    std::string text;
    bool ok;
  } cases[] = {
      {"valid", manifest(""), true},
      {"extra member", manifest(R"(,"extra":{"deep":[1,2,{"x":null}]})"), true},
      {"five-element array", R"(["k",1,"t",["n"],[["assets/a.png",3,"ab","image/png"]]])", true},
      {"version as string", R"({"kind":"k","version":"1","createdAt":"t","project":{"name":"n"},"assets":[]})", false},
      {"version 1.0", R"({"kind":"k","version":1.0,"createdAt":"t","project":{"name":"n"},"assets":[]})", false},
      {"version -1", R"({"kind":"k","version":-1,"createdAt":"t","project":{"name":"n"},"assets":[]})", false},
      {"version over 32 bits", R"({"kind":"k","version":4294967296,"createdAt":"t","project":{"name":"n"},"assets":[]})", false},
      {"second path", manifest("", R"({"path":"assets/a.png","path":"assets/b.png","sizeBytes":3,"sha256":"ab","mimeType":"x"})"), false},
      {"missing mimeType", manifest("", R"({"path":"assets/a.png","sizeBytes":3,"sha256":"ab"})"), false},
      {"null createdAt", R"({"kind":"k","version":1,"createdAt":null,"project":{"name":"n"},"assets":[]})", false},
      {"sizeBytes 3e0", manifest("", R"({"path":"assets/a.png","sizeBytes":3e0,"sha256":"ab","mimeType":"x"})"), false},
      {"short asset array", manifest("", R"(["assets/a.png",3,"ab"])"), false},
      {"byte-order mark", "\xEF\xBB\xBF" + manifest(""), false},
      {"text after the value", manifest("") + " x", false},
      {"assets not an array", R"({"kind":"k","version":1,"createdAt":"t","project":{"name":"n"},"assets":{}})", false},
  };
  // Unknown members are skipped and positional arrays are accepted, but a repeated or missing
  // field, a fractional or exponent number, or a version of 4294967296 (one past the 32-bit
  // maximum) refuses the whole manifest.
  for (const auto& c : cases) {
    auto m = read_manifest(c.text);
    EXPECT_EQ(m.has_value(), c.ok) << c.name;
  }
  auto m = read_manifest(manifest(""));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->assets.at(0).size_bytes, 3u);
  // What the writer writes reads back the same.
  PortableProjectManifest w{"mivo-ai-studio-portable-project", 1, "2026-01-01T00:00:00.000Z", {" 名称 \x7f"},
                            {{"assets/a.png", UINT64_MAX, "ff", "image/png"}}};
  // UINT64_MAX would lose precision as a double, so its round trip shows that sizes stay integers.
  // The 0x7f byte must be written raw, not escaped.
  const std::string text = write_pretty(to_ordered_json(w));
  EXPECT_TRUE(text.starts_with("{\n  \"kind\": \"mivo-ai-studio-portable-project\",\n  \"version\": 1,\n"));
  EXPECT_NE(text.find("\" 名称 \x7f\""), std::string::npos);
  auto back = read_manifest(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->project.name, w.project.name);
  EXPECT_EQ(back->assets.at(0).size_bytes, UINT64_MAX);
}

TEST(ReadTextCapped, LimitsAndErrors) {
  TempDir dir;
  // Growing an empty file yields zero bytes, which are valid UTF-8, so only the size can decide
  // the outcome.
  auto sparse = [&](const char* name, off_t size) {
    const auto p = dir / name;
    write_file(p, "");
    fs::resize_file(p, static_cast<std::uintmax_t>(size));
    return p;
  };
  // The cap is inclusive: 67108864 bytes are read, one more is refused.
  auto exact = read_text_capped(sparse("exact", 64 << 20), "project.json");
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->size(), 64u << 20);
  auto over = read_text_capped(sparse("over", (64 << 20) + 1), "project.json");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "project.json超过安全读取上限");

  fs::create_directory(dir / "folder");
  // The explicit length of 6 keeps the embedded zero bytes. 0xFF can never occur in UTF-8, so
  // decoding must fail.
  write_file(dir / "utf16", std::string("\xFF\xFE{\0}\0", 6));
  struct Case {
    fs::path p;
    const char* text;
  } cases[] = {
      {dir / "folder", "manifest.json不是有效文件"},
      {dir / "missing", "无法读取manifest.json：No such file or directory (os error 2)"},
      {dir / "utf16", "无法读取manifest.json：stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = read_text_capped(c.p, "manifest.json");
    ASSERT_FALSE(r) << c.p;
    EXPECT_EQ(r.error(), c.text);
  }
}

TEST(HashFile, EmptyAndMultiBufferFiles) {
  TempDir dir;
  write_file(dir / "empty", "");
  auto e = hash_file_sha256(dir / "empty");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->first, 0u);
  EXPECT_EQ(e->second, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // The extra 17 bytes leave a short last read for any power-of-two buffer larger than one byte.
  std::string big((3u << 20) + 17, '\0');
  // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two blocks,
  // and a swapped or repeated block would change the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  write_file(dir / "big", big);
  // A single update over the whole buffer is the reference that the file's digest must equal.
  Sha256 one_pass;
  one_pass.update(big.data(), big.size());
  auto h = hash_file_sha256(dir / "big");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->first, big.size());
  EXPECT_EQ(h->second, one_pass.hex());

  auto missing = hash_file_sha256(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "无法读取便携工程素材：No such file or directory (os error 2)");
}
