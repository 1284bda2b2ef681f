#pragma once
// A workbook package held in memory: its parts as read and its sheets (see
// sheet_doc.h). Saving splices the edited cells into the sheet XML as read
// and copies every other part as it was, still compressed. All texts here
// are UTF-8.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/byte_sink.h"
#include "spreadsheet/xlsx/sheet_doc.h"
#include "spreadsheet/xlsx/zip.h"

namespace xlsx {

class XmlScanner;
class StylesReader;
namespace internal {
struct Relationship;
}

struct StyleRequest {
  uint32_t base;
  int horizontal;
  int shrink;
  bool operator<(const StyleRequest& o) const {
    if (base != o.base) return base < o.base;
    if (horizontal != o.horizontal) return horizontal < o.horizontal;
    return shrink < o.shrink;
  }
};

class WorkbookDoc {
 public:
  // Opens the package at path (tool encoding). False with the reason.
  bool Open(const std::string& path, std::string* why);
  // Opens a package held in memory (no file behind it: Save refuses).
  bool OpenBytes(std::string bytes, const std::string& name, std::string* why);
  // The saved package with the edits applied, without touching any file;
  // *changed false (and out untouched) when there is nothing to save.
  bool Build(std::string* out, bool* changed, std::string* why);
  // The same into sink as it is made (out unused then).
  bool BuildTo(ByteSink* sink, std::string* out, bool* changed, std::string* why);
  // Makes a built package the new starting point, as after a save.
  bool Adopt(std::string bytes, std::string* why);
  // A blank workbook with one empty sheet, never saved.
  void InitBlank(const std::string& name);

  const std::string& path() const { return path_; }  // as given, tool encoding
  const std::string& name() const { return display_name_; }
  const std::vector<std::shared_ptr<SheetDoc>>& sheets() const { return sheets_; }
  bool closed() const { return closed_; }
  void Close() { closed_ = true; }
  bool dirty() const;
  // Writes the edits back; a workbook without edits is not touched.
  bool Save(std::string* why);
  // Reads the package again after a save, before its cells are used.
  bool Refresh(std::string* why);

  bool IsDateStyle(uint32_t xf) const { return xf < date_xf_.size() && date_xf_[xf]; }
  bool date1904() const { return date1904_; }
  std::string_view SharedString(uint32_t i) const;
  size_t shared_count() const { return shared_at_.empty() ? 0 : shared_at_.size() - 1; }
  // Whether a formula or name anywhere may refer to table columns by name.
  bool structured_refs() const { return structured_refs_; }
  void MarkStructuredRefs() { structured_refs_ = true; }
  // Compression level for rewritten parts.
  static int compression_level;
  // Index a style request gets in the saved styles part.
  uint32_t StyleFor(const StyleRequest& r) const;

 private:
  friend class SheetDoc;
  friend class StylesReader;
  // The sheet whose cells are held: one at a time, the one before let go.
  void Holding(SheetDoc* s) {
    if (held_ && held_ != s) held_->Evict();
    held_ = s;
  }
  SheetDoc* held_ = nullptr;
  bool Load(std::string* why);
  // The steps of Load (package.cpp).
  bool FindWorkbookPart(std::string* why);
  bool ReadWorkbookRels(std::vector<internal::Relationship>* wrels, std::string* why);
  bool LoadWorkbookParts(const std::vector<internal::Relationship>& wrels, std::string* why);
  bool ReadSheetList(const std::vector<internal::Relationship>& wrels,
                     std::vector<std::shared_ptr<SheetDoc>>* sheets, std::string* why);
  bool AddSheet(const XmlScanner& x, const std::vector<internal::Relationship>& wrels,
                std::vector<std::shared_ptr<SheetDoc>>* sheets, std::string* why);
  bool TakeSheets(std::vector<std::shared_ptr<SheetDoc>> sheets, std::string* why);
  // A part of the package; false, naming it, when the package lacks it.
  bool ReadPart(const std::string& name, std::string* out, std::string* why);
  // The tables and pivot table reports a loaded sheet's relationships name.
  bool LoadSheetTables(SheetDoc* s, std::string* why);
  // Table parts whose columns a header write renamed, by part name.
  bool RenderTableRenames(std::map<std::string, std::string>* replaced, std::string* why);
  bool LoadStyles(const std::string& xml, std::string* why);
  bool LoadSharedStrings(const std::string& xml, std::string* why);
  bool RenderStyles(std::string* out, std::string* why);
  // The steps of a save (workbook_save.cpp).
  struct SavePlan;
  bool PlanStyles(SavePlan* plan, std::string* why);
  bool PlanSheets(SavePlan* plan, std::string* why);
  bool DropCalcChain(SavePlan* plan, std::string* why);
  bool AddStylesPart(SavePlan* plan, std::string* why);
  bool WritePackage(const SavePlan& plan, ZipWriter* w, std::string* why);
  bool WriteSheet(SheetDoc* s, const ZipEntry& e, ZipWriter* w, std::string* why);

  std::string path_;
  std::string display_name_;
  std::string file_;  // the package bytes
  ZipReader zip_;
  bool blank_ = false;
  bool closed_ = false;
  bool stale_ = false;
  bool reread_ = false;  // saved straight to its file: read it again from there
  bool structured_refs_ = false;
  bool date1904_ = false;
  std::vector<std::shared_ptr<SheetDoc>> sheets_;
  std::string shared_text_;        // the shared strings one after another
  std::vector<uint64_t> shared_at_;  // where each starts, and the end of the last
  std::string workbook_part_;
  std::string rels_part_;  // workbook relationships part
  std::string styles_part_;
  std::string styles_xml_;
  std::vector<std::pair<uint32_t, uint32_t>> xf_spans_;  // cellXfs children in styles_xml_
  uint32_t cellxfs_close_ = 0, cellxfs_tag_begin_ = 0, cellxfs_tag_end_ = 0;
  bool has_cellxfs_ = false;
  int styles_sections_ = 0;  // children of the styles part's root; 0 when it has none (or no part)
  std::string cellxfs_prefix_;
  std::vector<bool> date_xf_;
  std::string calc_chain_part_;
  std::map<StyleRequest, uint32_t> style_map_;  // filled while saving
};

}  // namespace xlsx
