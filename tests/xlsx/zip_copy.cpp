// Copies a zip package through the engine's reader and writer, for the checks
// of an independent reader: entries ending in .xml are inflated and deflated
// again, the others copied still compressed, in the order read.
//   zip_copy IN OUT [BYTES ENTRIES]
// BYTES and ENTRIES lower the sizes/offsets and the entry count from which
// the writer takes the zip64 records, so that they are written small.
// Errors go to stderr with exit code 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "spreadsheet/xlsx/codec.h"
#include "spreadsheet/xlsx/zip.h"

namespace {

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "error: %s\n", why.c_str());
  std::exit(1);
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) Die("usage: zip_copy IN OUT [BYTES ENTRIES]");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) Die(std::string("cannot read ") + argv[1]);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string data = buffer.str();

  std::string why;
  xlsx::ZipReader reader;
  if (!reader.Open(&data, &why)) Die(why);
  xlsx::ZipWriter writer(xlsx::codec::DefaultLevel());
  if (argc == 5) writer.LowerZip64Limits(std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
  for (size_t i = 0; i < reader.entries().size(); ++i) {
    const xlsx::ZipEntry& e = reader.entries()[i];
    const int at = static_cast<int>(i);
    if (EndsWith(e.name, ".xml")) {
      std::string content;
      if (!reader.Extract(at, &content, &why) || !writer.AddDeflated(e, content, &why)) Die(why);
    } else {
      writer.AddRaw(e, reader.Raw(at));
    }
  }
  std::string out;
  if (!writer.Finish(&out, &why)) Die(why);
  std::ofstream o(argv[2], std::ios::binary);
  o.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!o.flush()) Die(std::string("cannot write ") + argv[2]);
  return 0;
}
