#pragma once
// Calls through the late-bound interface that the component's objects share.

#include <string>
#include <vector>

#include "spreadsheet/automation/late_bound.h"
#include "spreadsheet/automation/variant.h"

// A number read from the spreadsheet (integer, real, logical, numeric text).
bool VariantToReal(const Variant& v, double* out);
// That number truncated toward zero; 0 when the value is no number.
int ToInteger(const Variant& v);
// A late-bound read that must give an object; false with the reason otherwise.
bool GetObject(const ObjectRef& from, const std::string& name, const std::vector<Variant>& args, ObjectRef* out,
               std::string* why);
