// Copies a zip package through the engine's reader and writer, for the checks
// of an independent reader: entries ending in .xml are inflated and deflated
// again, the others copied still compressed, in the order read.
//   zip_copy IN OUT [BYTES ENTRIES] [--streamed]
// BYTES and ENTRIES lower the sizes/offsets and the entry count from which
// the writer takes the zip64 records, so that they are written small.
// --streamed deflates the .xml entries as streams, written into OUT as they
// are made (the local headers filled in afterwards), as a large sheet is.
// Errors go to stderr with exit code 1.
#include <algorithm>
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

// OUT written as the archive is made, going back for the headers.
class FileSink : public xlsx::ByteSink {
 public:
  explicit FileSink(std::FILE* f) : f_(f) {}
  bool Write(const char* data, size_t size) override { return std::fwrite(data, 1, size, f_) == size; }
  bool WriteAt(uint64_t at, const char* data, size_t size) override {
    bool ok = std::fseek(f_, static_cast<long>(at), SEEK_SET) == 0 && std::fwrite(data, 1, size, f_) == size;
    return std::fseek(f_, 0, SEEK_END) == 0 && ok;
  }

 private:
  std::FILE* f_;
};

int main(int argc, char** argv) {
  const bool streamed = argc > 3 && std::string(argv[argc - 1]) == "--streamed";
  if (streamed) --argc;
  if (argc != 3 && argc != 5) Die("usage: zip_copy IN OUT [BYTES ENTRIES] [--streamed]");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) Die(std::string("cannot read ") + argv[1]);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string data = buffer.str();

  std::string why;
  xlsx::ZipReader reader;
  if (!reader.Open(&data, &why)) Die(why);
  std::FILE* file = nullptr;
  FileSink* sink = nullptr;
  if (streamed) {
    file = std::fopen(argv[2], "wb");
    if (!file) Die(std::string("cannot write ") + argv[2]);
    sink = new FileSink(file);
  }
  xlsx::ZipWriter writer = sink ? xlsx::ZipWriter(xlsx::codec::DefaultLevel(), sink)
                                : xlsx::ZipWriter(xlsx::codec::DefaultLevel());
  if (argc == 5) writer.LowerZip64Limits(std::strtoull(argv[3], nullptr, 10), std::strtoull(argv[4], nullptr, 10));
  for (size_t i = 0; i < reader.entries().size(); ++i) {
    const xlsx::ZipEntry& e = reader.entries()[i];
    const int at = static_cast<int>(i);
    if (EndsWith(e.name, ".xml")) {
      std::string content;
      if (!reader.Extract(at, &content, &why)) Die(why);
      if (streamed) {
        // In pieces, as a windowed sheet goes.
        auto produce = [&](xlsx::codec::DeflateStream* d) {
          for (size_t i = 0; i < content.size(); i += 100)
            if (!d->Append(content.data() + i, std::min<size_t>(100, content.size() - i))) return false;
          return d->Finish();
        };
        if (!writer.AddStreamed(e, produce, &why)) Die(why);
      } else if (!writer.AddDeflated(e, content, &why)) {
        Die(why);
      }
    } else {
      writer.AddRaw(e, reader.Raw(at));
    }
  }
  std::string out;
  if (!writer.Finish(&out, &why)) Die(why);
  if (streamed) {
    if (std::fclose(file) != 0) Die(std::string("cannot write ") + argv[2]);
    delete sink;
    return 0;
  }
  std::ofstream o(argv[2], std::ios::binary);
  o.write(out.data(), static_cast<std::streamsize>(out.size()));
  if (!o.flush()) Die(std::string("cannot write ") + argv[2]);
  return 0;
}
