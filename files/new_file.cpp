#include "files/new_file.h"

#include <chrono>
#include <mutex>
#include <random>
#include <vector>

#include "files/file_system.h"

namespace xlsx {
namespace {

// Six letters or digits, different from run to run and from call to call.
std::string RandomTail() {
  static std::mutex lock;
  static std::mt19937_64 engine([] {
    std::random_device device;
    const unsigned long long now =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    return (static_cast<unsigned long long>(device()) << 32) ^ device() ^ now;
  }());
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::lock_guard<std::mutex> hold(lock);
  std::string tail;
  for (int i = 0; i < 6; ++i) tail += kLetters[engine() % 62];
  return tail;
}

}  // namespace

bool NewFile::Create(const std::string& target, std::string* why) {
  Drop();
  const size_t name_at = NameStart(target);
  const std::string folder = target.substr(0, name_at);
  const std::string name = target.substr(name_at);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = folder + "." + name + ".cellsweep-" + RandomTail();
    sys::Handle h = sys::kNoHandle;
    sys::Outcome made = sys::CreateNewFile(temp, &h, why);
    if (made == sys::Outcome::kFailed) return false;
    if (made == sys::Outcome::kDone) {
      temp_ = temp;
      handle_ = h;
      synced_ = false;
      return true;
    }
  }
  *why = "no free temporary name beside " + target;
  return false;
}

bool NewFile::Write(const std::string& bytes, std::string* why) {
  return sys::WriteAll(handle_, bytes.data(), bytes.size(), why);
}

bool NewFile::CopyFrom(const std::string& source, std::string* why) {
  sys::Handle from = sys::OpenToRead(source, why);
  if (from == sys::kNoHandle) return false;
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const long long n = sys::ReadSome(from, buffer.data(), buffer.size(), why);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!sys::WriteAll(handle_, buffer.data(), static_cast<size_t>(n), why)) {
      ok = false;
      break;
    }
  }
  ok = ok && sys::KeepStampsOf(from, handle_, why);
  sys::CloseFile(from);
  return ok;
}

NewFile::Placed NewFile::Place(const std::string& path, bool replace, std::string* why) {
  if (!synced_) {
    if (!sys::SyncFile(handle_, why)) return Placed::kFailed;
    synced_ = true;
  }
  // Renamed while still open and held: a later run's look for temporary
  // files left behind never takes it for one.
  if (replace) {
    if (!sys::RenameOver(temp_, path, why)) return Placed::kFailed;
  } else {
    sys::Outcome moved = sys::RenameIfFree(temp_, path, why);
    if (moved == sys::Outcome::kBusy) return Placed::kTaken;
    if (moved == sys::Outcome::kFailed) return Placed::kFailed;
  }
  sys::ForgetUnfinished(temp_);
  temp_.clear();
  sys::CloseFile(handle_);
  handle_ = sys::kNoHandle;
  return Placed::kPlaced;
}

void NewFile::Drop() {
  if (handle_ == sys::kNoHandle) return;
  // Removed by name while still held, as an interrupted run's handler does.
  sys::RemoveFile(temp_);
  sys::ForgetUnfinished(temp_);
  sys::CloseFile(handle_);
  handle_ = sys::kNoHandle;
  temp_.clear();
}

}  // namespace xlsx
