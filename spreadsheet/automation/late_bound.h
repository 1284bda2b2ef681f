#pragma once
// An object whose members are reached by name at run time, as automation
// clients reach a spreadsheet application's objects. The COM binding and the
// built-in workbook engine both implement it; the spreadsheet component is
// written once over it.
//
// Every member returns false on failure (a name the object does not have,
// wrong arguments, a call the object refused) and then says why in *why when
// why is not null. Names are ASCII member names such as "UsedRange".

#include <string>
#include <vector>

#include "spreadsheet/automation/variant.h"

// Whether a failure says the object has no member of that name (a chart sheet
// asked for its used range, say), as every implementation words it, rather
// than that the member failed.
inline bool LacksMember(const std::string& why) {
  return why.find("no member") != std::string::npos || why.find("member not found") != std::string::npos ||
         why.find("unknown name") != std::string::npos;
}

class LateBound {
 public:
  virtual ~LateBound() = default;

  // Property read, with arguments where the property takes them
  // (Item(2), Range("A1", "B2")).
  virtual bool Get(const std::string& name, const std::vector<Variant>& args, Variant* result,
                   std::string* why) = 0;
  // Property write.
  virtual bool Put(const std::string& name, const std::vector<Variant>& args, const Variant& value,
                   std::string* why) = 0;
  // Method call. result may be null when the caller does not want it.
  virtual bool Call(const std::string& name, const std::vector<Variant>& args, Variant* result,
                    std::string* why) = 0;
};
