#pragma once
// Date serials as a workbook stores them and as automation hands them out
// (OLE dates), for both the 1900 and the 1904 date systems.

namespace engine {

inline double SerialToOleDate(double serial, bool date1904) {
  if (date1904) return serial + 1462;
  // The 1900 system counts a 29 February 1900 that never was.
  if (serial >= 1 && serial < 60) return serial + 1;
  return serial;
}

inline double OleDateToSerial(double ole, bool date1904) {
  if (date1904) return ole - 1462;
  if (ole >= 2 && ole < 61) return ole - 1;
  return ole;
}

}  // namespace engine
