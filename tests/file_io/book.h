#pragma once
// A workbook opened in the built-in engine, for the file tests: a copy of an
// engine fixture in a fresh folder, its first cell changed, ready to save.

#include <string>
#include <vector>

#include "spreadsheet/automation/variant.h"

class EditedBook {
 public:
  // Copies the basic fixture to folder/book.xlsx (folder made afresh),
  // opens it and writes text into A1 of the first sheet.
  EditedBook(const std::string& folder, const std::string& text);
  // Writes text into A1 again.
  void Write(const std::string& text);
  // Saves; false with the reason.
  bool Save(std::string* why);
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  ObjectRef app_;
  Variant book_;
  Variant range_;
};

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& data);
// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder);
