// The styles part: which cell formats show dates, and the cell formats a
// save adds (each cloned from a cell's own with the alignment changed).

#include "spreadsheet/xlsx/workbook_doc.h"

#include <iterator>

#include "spreadsheet/core/alignment.h"
#include "spreadsheet/core/number_format.h"
#include "spreadsheet/xlsx/doc_internal.h"

namespace xlsx {

using namespace internal;

namespace {

// The lists of the styles part whose entries are found by position: the
// list's element and the element of one entry.
struct StyleList {
  std::string_view list, entry;
};
constexpr StyleList kStyleLists[] = {{"numFmts", "numFmt"}, {"fonts", "font"},         {"fills", "fill"},
                                     {"borders", "border"}, {"cellStyleXfs", "xf"}, {"cellXfs", "xf"}};
constexpr int kNumFmts = 0, kCellXfs = 5;

int StyleListIndex(std::string_view local) {
  for (int i = 0; i < static_cast<int>(std::size(kStyleLists)); ++i)
    if (kStyleLists[i].list == local) return i;
  return -1;
}

// What one entry says about number formats: a numFmt's id and code, an xf's
// number format id. A markup-compatibility block gives one per branch.
struct EntryFormat {
  long long id = 0;
  std::string code;
};

EntryFormat ReadEntryFormat(const XmlScanner& x, int list) {
  EntryFormat f;
  std::string_view id, code;
  if (!x.Attr("numFmtId", &id) || !ParseInt(id, &f.id)) f.id = list == kNumFmts ? -1 : 0;
  if (list == kNumFmts) {
    if (x.Attr("formatCode", &code)) f.code = Decode(code);
    else f.id = -1;  // no format to know it by
  }
  return f;
}

std::string StylesRefusal(int list, const std::string& what) {
  return "the workbook's cell formats cannot be read: the " + std::string(kStyleLists[list].list) + " list " + what;
}

std::string NotOneEach(int list) {
  return StylesRefusal(list, "holds a markup-compatibility block whose choices do not each hold one " +
                                 std::string(kStyleLists[list].entry));
}

}  // namespace

// Reads a styles part into its WorkbookDoc: where the cell formats are, and
// which of them show dates. One step per start and end of an element, and
// one for a markup-compatibility block as it closes.
//
// An entry of a list is its element, or a markup-compatibility block
// (mc:AlternateContent) whose every branch holds exactly one such element:
// whichever branch a reader takes, the block is one entry, and the entries
// after it keep their positions. A block that would give some reader another
// count, or differ between branches in what the engine reads from it, makes
// the positions unknown: the workbook is refused rather than given a format
// index that points at another format.
class StylesReader {
 public:
  explicit StylesReader(WorkbookDoc* doc) : d_(*doc) {}
  bool Run(const std::string& xml, std::string* why);

 private:
  bool Start(const XmlScanner& x, std::string* why);
  bool End(const XmlScanner& x, std::string* why);
  bool CloseBlock(std::string* why);
  bool MarkDates(std::string* why);

  WorkbookDoc& d_;
  std::map<long long, std::string> formats_;
  std::vector<std::vector<long long>> xf_fmts_;  // each cellXfs entry's number format ids, one per branch
  int list_ = -1;             // the list being read, an index of kStyleLists
  bool top_block_ = false;    // inside a block directly under the root
  bool in_block_ = false;     // inside a block that is an entry of list
  size_t entry_begin_ = 0;
  int branches_ = 0, branch_entries_ = 0;
  std::vector<EntryFormat> block_formats_;
};

bool StylesReader::Run(const std::string& xml, std::string* why) {
  XmlScanner x(xml);
  for (;;) {
    XmlEvent ev;
    if (!NextIn(x, "styles", &ev, why)) return false;
    if (ev == XmlEvent::Eof) break;
    if (ev == XmlEvent::Text) continue;
    if (!(ev == XmlEvent::Start ? Start(x, why) : End(x, why))) return false;
  }
  return MarkDates(why);
}

bool StylesReader::Start(const XmlScanner& x, std::string* why) {
  std::string_view ln = x.local();
  const size_t depth = x.depth();
  if (depth == 2) {
    ++d_.styles_sections_;
    list_ = StyleListIndex(ln);
    top_block_ = ln == "AlternateContent";
    if (list_ == kCellXfs) {
      d_.has_cellxfs_ = !x.self_closing();
      d_.cellxfs_tag_begin_ = static_cast<uint32_t>(x.begin());
      d_.cellxfs_tag_end_ = static_cast<uint32_t>(x.end());
      d_.cellxfs_prefix_ = PrefixOf(x.name());
    }
  } else if (top_block_ && depth == 4 && StyleListIndex(ln) >= 0) {
    *why = StylesRefusal(StyleListIndex(ln), "is inside a markup-compatibility block");
    return false;
  } else if (list_ < 0) {
    return true;
  } else if (depth == 3) {
    entry_begin_ = x.begin();
    if (ln == "AlternateContent") {
      in_block_ = true;
      branches_ = 0;
      block_formats_.clear();
    } else if (ln == kStyleLists[list_].entry) {
      EntryFormat f = ReadEntryFormat(x, list_);
      if (list_ == kNumFmts && f.id >= 0) formats_[f.id] = f.code;
      if (list_ == kCellXfs) xf_fmts_.push_back({f.id});
    }
  } else if (in_block_ && depth == 4) {
    if (ln != "Choice" && ln != "Fallback") {
      *why = StylesRefusal(list_, "holds a markup-compatibility block with an element other than its choices");
      return false;
    }
    ++branches_;
    branch_entries_ = 0;
  } else if (in_block_ && depth == 5) {
    if (ln != kStyleLists[list_].entry || ++branch_entries_ > 1) {
      *why = NotOneEach(list_);
      return false;
    }
    block_formats_.push_back(ReadEntryFormat(x, list_));
  }
  return true;
}

// depth is the depth of the element's parent.
bool StylesReader::End(const XmlScanner& x, std::string* why) {
  std::string_view ln = x.local();
  const size_t depth = x.depth();
  if (depth == 1) {
    if (list_ == kCellXfs) d_.cellxfs_close_ = static_cast<uint32_t>(x.begin());
    list_ = -1;
    top_block_ = false;
  } else if (list_ < 0) {
    return true;
  } else if (in_block_ && depth == 3 && branch_entries_ != 1) {
    *why = NotOneEach(list_);
    return false;
  } else if (depth == 2 && (in_block_ || ln == kStyleLists[list_].entry)) {
    if (in_block_ && !CloseBlock(why)) return false;
    if (list_ == kCellXfs)
      d_.xf_spans_.push_back({static_cast<uint32_t>(entry_begin_), static_cast<uint32_t>(x.end())});
  }
  return true;
}

// A block that is an entry of its list, as it closes: one entry for every reader.
bool StylesReader::CloseBlock(std::string* why) {
  in_block_ = false;
  if (branches_ == 0) {
    *why = StylesRefusal(list_, "holds an empty markup-compatibility block");
    return false;
  }
  if (list_ == kNumFmts) {
    for (const EntryFormat& f : block_formats_) {
      if (f.id != block_formats_[0].id ||
          engine::IsDateFormatCode(f.code) != engine::IsDateFormatCode(block_formats_[0].code)) {
        *why = StylesRefusal(list_, "holds a markup-compatibility block whose choices are different formats");
        return false;
      }
    }
    if (block_formats_[0].id >= 0) formats_[block_formats_[0].id] = block_formats_[0].code;
  } else if (list_ == kCellXfs) {
    xf_fmts_.emplace_back();
    for (const EntryFormat& f : block_formats_) xf_fmts_.back().push_back(f.id);
  }
  return true;
}

// Which cell formats show dates, the same in every branch.
bool StylesReader::MarkDates(std::string* why) {
  auto is_date = [this](long long id) {
    auto f = formats_.find(id);
    return f != formats_.end() ? engine::IsDateFormatCode(f->second) : engine::IsBuiltinDateFormat(id);
  };
  d_.date_xf_.assign(xf_fmts_.size(), false);
  for (size_t i = 0; i < xf_fmts_.size(); ++i) {
    d_.date_xf_[i] = is_date(xf_fmts_[i][0]);
    for (long long id : xf_fmts_[i]) {
      if (is_date(id) != d_.date_xf_[i]) {
        *why = StylesRefusal(kCellXfs, "holds a markup-compatibility block whose choices differ in showing dates");
        return false;
      }
    }
  }
  return true;
}

bool WorkbookDoc::LoadStyles(const std::string& xml, std::string* why) {
  StylesReader reader(this);
  return reader.Run(xml, why);
}

uint32_t WorkbookDoc::StyleFor(const StyleRequest& r) const {
  auto it = style_map_.find(r);
  return it == style_map_.end() ? r.base : it->second;
}

namespace {

const char* HorizontalName(int code) {
  switch (code) {
    case alignment::kCenter: return "center";
    case alignment::kLeft: return "left";
    case alignment::kRight: return "right";
    case alignment::kJustify: return "justify";
    case alignment::kDistributed: return "distributed";
    case alignment::kGeneral: return "general";
    case alignment::kFill: return "fill";
    case alignment::kCenterAcrossSelection: return "centerContinuous";
    default: return nullptr;
  }
}

// The xf element frag with the requested alignment: its own attributes and
// children, applyAlignment set, the alignment child made or changed.
std::string AlignedXf(std::string_view frag, const StyleRequest& req) {
  XmlScanner x(frag);
  x.Next();
  std::string p = PrefixOf(x.name());
  std::string xf_name(x.name());
  std::string xf = "<" + xf_name;
  for (const XmlAttr& a : x.attrs())
    if (a.name != "applyAlignment") xf += " " + std::string(a.name) + "=\"" + Requote(a.raw) + "\"";
  xf += " applyAlignment=\"1\">";
  std::string align = "<" + p + "alignment";
  std::string rest;
  for (;;) {
    XmlEvent ev = x.Next();
    if (ev == XmlEvent::Eof || ev == XmlEvent::Error) break;
    if (ev == XmlEvent::Start && x.depth() == 2) {
      size_t b = x.begin();
      bool is_align = x.local() == "alignment";
      if (is_align) {
        for (const XmlAttr& a : x.attrs()) {
          if ((a.name == "horizontal" && req.horizontal != 0) || (a.name == "shrinkToFit" && req.shrink != -1))
            continue;
          align += " " + std::string(a.name) + "=\"" + Requote(a.raw) + "\"";
        }
      }
      while (x.depth() >= 2) {
        XmlEvent e2 = x.Next();
        if (e2 == XmlEvent::Eof || e2 == XmlEvent::Error) break;
      }
      if (!is_align) rest += std::string(frag.substr(b, x.end() - b));
    }
  }
  if (req.horizontal != 0) align += std::string(" horizontal=\"") + HorizontalName(req.horizontal) + "\"";
  if (req.shrink != -1) align += std::string(" shrinkToFit=\"") + (req.shrink ? "1" : "0") + "\"";
  align += "/>";
  xf += align + rest + "</" + xf_name + ">";
  return xf;
}

// The cellXfs entry frag (an xf, or a markup-compatibility block of them)
// with each of its xf elements aligned as requested.
std::string AlignedEntry(std::string_view frag, const StyleRequest& req) {
  XmlScanner x(frag);
  x.Next();
  if (x.local() != "AlternateContent") return AlignedXf(frag, req);
  std::string out;
  size_t copied = 0;
  for (;;) {
    XmlEvent ev = x.Next();
    if (ev == XmlEvent::Eof || ev == XmlEvent::Error) break;
    if (ev != XmlEvent::Start || x.depth() != 3) continue;
    size_t b = x.begin();
    while (x.depth() >= 3) {
      XmlEvent e2 = x.Next();
      if (e2 == XmlEvent::Eof || e2 == XmlEvent::Error) break;
    }
    out.append(frag, copied, b - copied);
    out += AlignedXf(frag.substr(b, x.end() - b), req);
    copied = x.end();
  }
  out.append(frag, copied, std::string_view::npos);
  return out;
}

}  // namespace

bool WorkbookDoc::RenderStyles(std::string* out, std::string* why) {
  if (!has_cellxfs_ || xf_spans_.empty()) {
    *why = "cannot save: the workbook has no cell formats to extend";
    return false;
  }
  std::string added;
  // In the order of the indexes handed out.
  std::vector<StyleRequest> order(style_map_.size());
  for (const auto& sm : style_map_) order[sm.second - xf_spans_.size()] = sm.first;
  for (const StyleRequest& req : order) {
    uint32_t base = req.base < xf_spans_.size() ? req.base : 0;
    added += AlignedEntry(std::string_view(styles_xml_.data() + xf_spans_[base].first,
                                           xf_spans_[base].second - xf_spans_[base].first),
                          req);
  }
  // The cellXfs start tag with its new count.
  std::string_view tag(styles_xml_.data() + cellxfs_tag_begin_, cellxfs_tag_end_ - cellxfs_tag_begin_);
  XmlScanner t(tag);
  t.Next();
  std::string start = "<" + std::string(t.name());
  for (const XmlAttr& a : t.attrs())
    if (a.name != "count") start += " " + std::string(a.name) + "=\"" + Requote(a.raw) + "\"";
  start += " count=\"" + std::to_string(xf_spans_.size() + style_map_.size()) + "\">";
  out->clear();
  out->append(styles_xml_, 0, cellxfs_tag_begin_);
  out->append(start);
  out->append(styles_xml_, cellxfs_tag_end_, cellxfs_close_ - cellxfs_tag_end_);
  out->append(added);
  out->append(styles_xml_, cellxfs_close_, std::string::npos);
  return true;
}

}  // namespace xlsx
