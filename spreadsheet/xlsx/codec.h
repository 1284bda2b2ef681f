#pragma once
// Raw deflate (as zip entries hold it) and CRC-32, behind one small interface
// so that the library doing the work is chosen per build: libdeflate on Linux
// (measured faster at both ends, bench/codec/run.sh), zlib on Windows (the only
// one Debian packages for MinGW-w64).

#include <cstddef>
#include <cstdint>
#include <string>

namespace xlsx {
namespace codec {

// The library in this build, e.g. "libdeflate 1.14" (for benchmarks and reports).
std::string Name();

// The level rewritten parts are deflated at: the fastest whose output stays
// within a tenth of zlib level 6's size.
int DefaultLevel();

// CRC-32 (the zip and gzip one) of size bytes, continuing from crc.
uint32_t Crc32(const char* data, size_t size, uint32_t crc = 0);

// Inflates the raw deflate stream src into exactly out_size bytes at out.
// False when the stream is damaged, ends early, or would make more or fewer
// bytes than out_size.
bool Inflate(const char* src, size_t src_size, char* out, size_t out_size);

// Deflates size bytes at the given level and appends the raw stream to *out.
// False (with *out as it was) when the library cannot.
bool DeflateAppend(const char* data, size_t size, int level, std::string* out);

}  // namespace codec
}  // namespace xlsx
