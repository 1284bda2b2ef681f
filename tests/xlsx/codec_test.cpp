// The deflate codec of this build, checked against zlib as an independent
// encoder and decoder.

#include "spreadsheet/xlsx/codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using xlsx::codec::Crc32;
using xlsx::codec::DeflateAppend;
using xlsx::codec::Inflate;

// Inputs as parts hold them: nothing, a few bytes, sheet XML, bytes that do not compress.
std::vector<std::string> Inputs() {
  std::string xml = "<?xml version=\"1.0\"?><worksheet><sheetData>";
  for (int r = 1; r <= 4000; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\">";
    for (char c = 'A'; c <= 'H'; ++c)
      xml += std::string("<c r=\"") + c + std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(r * 7 % 301) + "</v></c>";
    xml += "</row>";
  }
  xml += "</sheetData></worksheet>";
  std::mt19937 rng(7);
  std::string noise(100000, '\0');
  for (char& ch : noise) ch = static_cast<char>(rng() & 0xff);
  return {"", "a", "旧值 新值 旧值", xml, noise};
}

std::string ZlibDeflate(const std::string& in, int level) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

bool ZlibInflate(const std::string& in, size_t size, std::string* out) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  out->assign(size + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
  z.avail_out = static_cast<uInt>(out->size());
  int rc = inflate(&z, Z_FINISH);
  out->resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

TEST(Codec, Crc32OfTheCheckString) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(check.data(), check.size()), 0xCBF43926u);
  // Continued over two pieces it is the same as over the whole.
  EXPECT_EQ(Crc32(check.data() + 4, 5, Crc32(check.data(), 4)), 0xCBF43926u);
  EXPECT_EQ(Crc32("", 0), 0u);
}

TEST(Codec, DeflatedInflatesBackByBothLibraries) {
  for (int level : {1, xlsx::codec::DefaultLevel(), 6}) {
    for (const std::string& in : Inputs()) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(in.size()) + " bytes");
      std::string packed = "prefix";  // appended after what is there
      ASSERT_TRUE(DeflateAppend(in.data(), in.size(), level, &packed));
      ASSERT_EQ(packed.compare(0, 6, "prefix"), 0);
      std::string stream = packed.substr(6);
      std::string back(in.size(), '\0');
      ASSERT_TRUE(Inflate(stream.data(), stream.size(), &back[0], back.size()));
      EXPECT_TRUE(back == in);
      std::string by_zlib;
      ASSERT_TRUE(ZlibInflate(stream, in.size(), &by_zlib));
      EXPECT_TRUE(by_zlib == in);
      EXPECT_EQ(Crc32(in.data(), in.size()), static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(in.data()),
                                                                          static_cast<uInt>(in.size()))));
    }
  }
}

TEST(Codec, InflatesZlibStreams) {
  for (const std::string& in : Inputs()) {
    std::string stream = ZlibDeflate(in, 6);
    std::string back(in.size(), '\0');
    ASSERT_TRUE(Inflate(stream.data(), stream.size(), &back[0], back.size()));
    EXPECT_TRUE(back == in);
  }
}

TEST(Codec, RefusesWhatDoesNotInflateToTheSize) {
  std::string in = Inputs()[3];
  std::string stream = ZlibDeflate(in, 6);
  std::string room(in.size() + 1, '\0');
  struct Case {
    const char* what;
    size_t stream_size;
    size_t out_size;
  } cases[] = {
      {"truncated to half", stream.size() / 2, in.size()},
      {"last byte missing", stream.size() - 1, in.size()},
      {"makes more than declared", stream.size(), in.size() - 1},
      {"makes less than declared", stream.size(), in.size() + 1},
      {"nothing at all", 0, in.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Inflate(stream.data(), c.stream_size, &room[0], c.out_size));
  }
  // Bytes that are no deflate stream.
  std::string junk(64, '\xff');
  EXPECT_FALSE(Inflate(junk.data(), junk.size(), &room[0], 100));
}

}  // namespace
