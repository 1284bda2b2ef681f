#pragma once
// Where a package being saved goes: the temporary file of a save, or memory.
// Written front to back; WriteAt goes back over bytes already written (a
// local header's sizes, known once its entry is).

#include <cstddef>
#include <cstdint>
#include <string>

namespace xlsx {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual bool Write(const char* data, size_t size) = 0;
  virtual bool WriteAt(uint64_t at, const char* data, size_t size) = 0;
};

class StringSink : public ByteSink {
 public:
  bool Write(const char* data, size_t size) override {
    bytes.append(data, size);
    return true;
  }
  bool WriteAt(uint64_t at, const char* data, size_t size) override {
    if (at > bytes.size() || size > bytes.size() - at) return false;
    bytes.replace(static_cast<size_t>(at), size, data, size);
    return true;
  }
  std::string bytes;
};

}  // namespace xlsx
