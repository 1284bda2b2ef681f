#include "spreadsheet/component/late_calls.h"

#include <cstdlib>

#include "text/text.h"

bool VariantToReal(const Variant& v, double* out) {
  switch (v.kind) {
    case VariantKind::Integer: *out = static_cast<double>(v.integer); return true;
    case VariantKind::Real:
    case VariantKind::Date: *out = v.real; return true;
    case VariantKind::Logical: *out = v.logical ? -1 : 0; return true;
    case VariantKind::Text: {
      const char* s = v.text.c_str();
      char* end = nullptr;
      double d = std::strtod(s, &end);
      if (end == s) return false;
      while (*end == ' ') ++end;
      if (*end != '\0') return false;
      *out = d;
      return true;
    }
    default: return false;
  }
}

int ToInteger(const Variant& v) {
  double d = 0;
  return VariantToReal(v, &d) ? RealToInteger(d) : 0;
}

bool GetObject(const ObjectRef& from, const std::string& name, const std::vector<Variant>& args, ObjectRef* out,
               std::string* why) {
  Variant v;
  if (!from->Get(name, args, &v, why)) return false;
  if (v.kind != VariantKind::Object || !v.object) {
    if (why != nullptr) *why = name + " gave no object";
    return false;
  }
  *out = v.object;
  return true;
}
