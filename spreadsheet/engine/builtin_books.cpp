// The built-in engine's formats behind one workbook interface: .xlsx/.xlsm
// packages and BIFF8 .xls compound files, told apart by their first bytes.

#include <memory>
#include <string>
#include <vector>

#include "spreadsheet/core/book.h"
#include "spreadsheet/xls/workbook.h"
#include "files/file_io.h"
#include "spreadsheet/xlsx/workbook_doc.h"

namespace engine {

namespace {

class XlsxSheet : public Sheet {
 public:
  explicit XlsxSheet(std::shared_ptr<xlsx::SheetDoc> s) : s_(std::move(s)) {}
  const std::string& name() const override { return s_->name(); }
  Kind kind() const override {
    switch (s_->kind()) {
      case xlsx::SheetDoc::Kind::Worksheet: return Kind::Worksheet;
      case xlsx::SheetDoc::Kind::Chart: return Kind::Chart;
      default: return Kind::Other;
    }
  }
  CellRect UsedRange() const override { return s_->UsedRange(); }
  CellValue Value(int row, int col) const override { return s_->Value(row, col); }
  bool ReadFailed(std::string* why) const override { return s_->failed(why); }
  void ForEachCell(const CellRect& rect, const std::function<void(int, int, CellValue)>& fn) const override {
    s_->ForEachCell(rect, [&](int row, int col, CellValue v) { fn(row, col, std::move(v)); });
  }
  void ForEachFilledCell(const CellRect& rect,
                         const std::function<void(int, int, bool, ValueKind)>& fn) const override {
    s_->ForEachFilledCell(rect, fn);
  }
  bool SetValue(const CellRect& rect, const CellValue& v, std::string* why) override {
    return s_->SetValue(rect, v, why);
  }
  bool SetHorizontal(const CellRect& rect, int code, std::string* why) override {
    return s_->SetHorizontal(rect, code, why);
  }
  bool SetShrink(const CellRect& rect, bool on, std::string* why) override { return s_->SetShrink(rect, on, why); }

 private:
  std::shared_ptr<xlsx::SheetDoc> s_;
};

class XlsxBook : public Book {
 public:
  bool Open(const std::string& path, std::string* why) {
    if (!doc_.Open(path, why)) return false;
    Wrap();
    return true;
  }
  void InitBlank(const std::string& name) {
    doc_.InitBlank(name);
    Wrap();
  }
  const std::string& path() const override { return doc_.path(); }
  const std::string& name() const override { return doc_.name(); }
  const std::vector<std::shared_ptr<Sheet>>& sheets() const override { return sheets_; }
  bool closed() const override { return doc_.closed(); }
  void Close() override { doc_.Close(); }
  bool dirty() const override { return doc_.dirty(); }
  bool Save(std::string* why) override { return doc_.Save(why); }
  bool Refresh(std::string* why) override { return doc_.Refresh(why); }

 private:
  // The package keeps its sheet objects across saves: wrapped once.
  void Wrap() {
    sheets_.clear();
    for (const auto& s : doc_.sheets()) sheets_.push_back(std::make_shared<XlsxSheet>(s));
  }
  xlsx::WorkbookDoc doc_;
  std::vector<std::shared_ptr<Sheet>> sheets_;
};

class XlsSheet : public Sheet {
 public:
  XlsSheet(std::shared_ptr<xls::Book> b, size_t i) : b_(std::move(b)), i_(i) {}
  const std::string& name() const override { return b_->sheet(i_).name; }
  Kind kind() const override {
    switch (b_->sheet(i_).kind) {
      case xls::SheetData::Kind::Worksheet: return Kind::Worksheet;
      case xls::SheetData::Kind::Chart: return Kind::Chart;
      default: return Kind::Other;
    }
  }
  CellRect UsedRange() const override { return b_->UsedRange(i_); }
  CellValue Value(int row, int col) const override { return b_->Value(i_, row, col); }
  void ForEachCell(const CellRect& rect, const std::function<void(int, int, CellValue)>& fn) const override {
    b_->ForEachCell(i_, rect, [&](int row, int col, const CellValue& v) { fn(row, col, v); });
  }
  void ForEachFilledCell(const CellRect& rect,
                         const std::function<void(int, int, bool, ValueKind)>& fn) const override {
    b_->ForEachFilledCell(i_, rect, fn);
  }
  bool SetValue(const CellRect& rect, const CellValue& v, std::string* why) override {
    return b_->SetValue(i_, rect, v, why);
  }
  bool SetHorizontal(const CellRect& rect, int code, std::string* why) override {
    return b_->SetHorizontal(i_, rect, code, why);
  }
  bool SetShrink(const CellRect& rect, bool on, std::string* why) override {
    return b_->SetShrink(i_, rect, on, why);
  }

 private:
  std::shared_ptr<xls::Book> b_;
  size_t i_;
};

class XlsBook : public Book {
 public:
  bool Open(const std::string& path, std::string* why) {
    if (!b_->Open(path, why)) return false;
    for (size_t i = 0; i < b_->sheet_count(); ++i) sheets_.push_back(std::make_shared<XlsSheet>(b_, i));
    return true;
  }
  const std::string& path() const override { return b_->path(); }
  const std::string& name() const override { return b_->name(); }
  const std::vector<std::shared_ptr<Sheet>>& sheets() const override { return sheets_; }
  bool closed() const override { return closed_; }
  void Close() override { closed_ = true; }
  bool dirty() const override { return b_->dirty(); }
  // A save reads the written file again at once, keeping the sheets in place.
  bool Save(std::string* why) override { return b_->Save(why); }
  bool Refresh(std::string* why) override {
    if (b_->Refresh(why)) return true;
    closed_ = true;
    return false;
  }

 private:
  std::shared_ptr<xls::Book> b_ = std::make_shared<xls::Book>();
  std::vector<std::shared_ptr<Sheet>> sheets_;
  bool closed_ = false;
};

// Whether the file starts with the compound-file signature (.xls, or an
// encrypted package); files that cannot be read go to the package reader,
// which names the trouble. Read without waiting: a pipe in a workbook's place
// must not hold the run.
bool StartsAsCompoundFile(const std::string& path) {
  std::string head, why;
  return xlsx::ReadFileHead(path, 8, &head, &why) && head.size() == 8 && xls::IsCompoundFile(head);
}

}  // namespace

std::shared_ptr<Book> OpenBook(const std::string& path, std::string* why) {
  if (StartsAsCompoundFile(path)) {
    auto b = std::make_shared<XlsBook>();
    if (!b->Open(path, why)) return nullptr;
    return b;
  }
  auto b = std::make_shared<XlsxBook>();
  if (!b->Open(path, why)) return nullptr;
  return b;
}

std::shared_ptr<Book> NewBlankBook(const std::string& name) {
  auto b = std::make_shared<XlsxBook>();
  b->InitBlank(name);
  return b;
}

}  // namespace engine
