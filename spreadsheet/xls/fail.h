#pragma once
// The one way the .xls engine says no: the reason, then false.

#include <string>

namespace xls {

inline bool Fail(std::string* why, const std::string& reason) {
  if (why) *why = reason;
  return false;
}

}  // namespace xls
