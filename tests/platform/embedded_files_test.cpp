/*
 * Checks lookup and decompression over a table of EmbeddedFile entries, each holding a path, a
 * media type, a pointer to brotli bytes, their length and the expected uncompressed length. The
 * helpers compress test strings and view their storage as bytes. The table only points into those
 * strings, so each string must outlive it.
 */
#include "platform/embedded_files.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace tandrell::platform {
namespace {

std::string brotli(const std::string& in) {
  // The buffer gets brotli's worst-case bound plus 64 spare bytes, so compression cannot run out
  // of room.
  std::string out(BrotliEncoderMaxCompressedSize(in.size()) + 64, '\0');
  // The size is passed in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t size = out.size();
  BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                        reinterpret_cast<const uint8_t*>(in.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

const std::uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

TEST(EmbeddedFiles, LooksUpByExactPathWithSlashMeaningTheIndex) {
  const std::string index = brotli("<html></html>");
  const std::string empty = brotli("");
  const std::string script = brotli(std::string(100000, 'x'));
  const std::vector<EmbeddedFile> files = {
      {"/assets/app-1.js", "text/javascript", bytes(script), script.size(), 100000},
      {"/empty.txt", "text/plain", bytes(empty), empty.size(), 0},
      {"/index.html", "text/html", bytes(index), index.size(), 13},
  };
  // "/" and "" both resolve to the index entry, just as its own exact path does.
  for (const char* path : {"/", "", "/index.html"}) {
    const EmbeddedFile* f = find_embedded_file(files, path);
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(f->path, "/index.html");
    auto body = decompress_embedded_file(*f);
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(*body, "<html></html>");
  }
  // Matching is exact and case-sensitive: a folder prefix, a truncated name or a missing leading
  // slash finds nothing.
  for (const char* path : {"/assets", "/assets/app-1.j", "/Index.html", "index.html", "/zzz"}) {
    EXPECT_EQ(find_embedded_file(files, path), nullptr) << path;
  }
  auto big = decompress_embedded_file(*find_embedded_file(files, "/assets/app-1.js"));
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(*big, std::string(100000, 'x'));
  auto nothing = decompress_embedded_file(*find_embedded_file(files, "/empty.txt"));
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_EQ(*nothing, "");
  // An empty table yields null rather than failing.
  EXPECT_EQ(find_embedded_file({}, "/"), nullptr);
}

TEST(EmbeddedFiles, CorruptOrMislabelledBytesAreAnError) {
  const std::string good = brotli("hello");
  // Cutting the stream in half makes it incomplete, so decompression must fail.
  const std::string broken = good.substr(0, good.size() / 2);
  EXPECT_FALSE(
      decompress_embedded_file({"/a", "text/plain", bytes(broken), broken.size(), 5}).ok());
  // A stored size that does not match the stream.
  EXPECT_FALSE(decompress_embedded_file({"/a", "text/plain", bytes(good), good.size(), 4}).ok());
  // The real length is 5, so a stored size one too high is rejected just as one too low is.
  EXPECT_FALSE(decompress_embedded_file({"/a", "text/plain", bytes(good), good.size(), 6}).ok());
}

}  // namespace
}  // namespace tandrell::platform
