// The styles part: which cell formats show dates, and the cell formats a
// save adds (each cloned from a cell's own with the alignment changed).

#include "spreadsheet/xlsx/workbook_doc.h"

#include "spreadsheet/alignment.h"
#include "spreadsheet/engine/number_format.h"
#include "spreadsheet/xlsx/doc_internal.h"

namespace xlsx {

using namespace internal;

bool WorkbookDoc::LoadStyles(const std::string& xml, std::string* why) {
  XmlScanner x(xml);
  std::map<long long, std::string> formats;
  std::vector<long long> xf_fmt;
  int section = 0;  // 1 numFmts, 2 cellXfs
  size_t xf_begin = 0;
  for (;;) {
    XmlEvent ev = x.Next();
    if (ev == XmlEvent::Eof) break;
    if (ev == XmlEvent::Error) {
      *why = "the workbook is damaged: styles: " + x.error();
      return false;
    }
    if (ev == XmlEvent::Text) continue;
    std::string_view ln = x.local();
    if (ev == XmlEvent::Start) {
      if (x.depth() == 2) {
        ++styles_sections_;
        if (ln == "numFmts") section = 1;
        else if (ln == "cellXfs") {
          section = 2;
          has_cellxfs_ = !x.self_closing();
          cellxfs_tag_begin_ = static_cast<uint32_t>(x.begin());
          cellxfs_tag_end_ = static_cast<uint32_t>(x.end());
          cellxfs_prefix_ = PrefixOf(x.name());
        } else section = 0;
      } else if (x.depth() == 3 && section == 1 && ln == "numFmt") {
        std::string_view id, code;
        long long n;
        if (x.Attr("numFmtId", &id) && x.Attr("formatCode", &code) && ParseInt(id, &n))
          formats[n] = Decode(code);
      } else if (x.depth() == 3 && section == 2 && ln == "xf") {
        std::string_view id;
        long long n = 0;
        if (!x.Attr("numFmtId", &id) || !ParseInt(id, &n)) n = 0;
        xf_fmt.push_back(n);
        xf_begin = x.begin();
        if (x.self_closing()) {
          x.Next();
          xf_spans_.push_back({static_cast<uint32_t>(xf_begin), static_cast<uint32_t>(x.end())});
        }
      }
    } else {
      if (x.depth() == 2 && section == 2 && ln == "xf") {
        xf_spans_.push_back({static_cast<uint32_t>(xf_begin), static_cast<uint32_t>(x.end())});
      } else if (x.depth() == 1 && ln == "cellXfs") {
        cellxfs_close_ = static_cast<uint32_t>(x.begin());
        section = 0;
      }
    }
  }
  date_xf_.assign(xf_fmt.size(), false);
  for (size_t i = 0; i < xf_fmt.size(); ++i) {
    auto f = formats.find(xf_fmt[i]);
    date_xf_[i] = f != formats.end() ? engine::IsDateFormatCode(f->second) : engine::IsBuiltinDateFormat(xf_fmt[i]);
  }
  return true;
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
    std::string_view frag(styles_xml_.data() + xf_spans_[base].first,
                          xf_spans_[base].second - xf_spans_[base].first);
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
    bool have_align = false;
    for (;;) {
      XmlEvent ev = x.Next();
      if (ev == XmlEvent::Eof || ev == XmlEvent::Error) break;
      if (ev == XmlEvent::Start && x.depth() == 2) {
        size_t b = x.begin();
        bool is_align = x.local() == "alignment";
        if (is_align) {
          have_align = true;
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
    (void)have_align;
    if (req.horizontal != 0) align += std::string(" horizontal=\"") + HorizontalName(req.horizontal) + "\"";
    if (req.shrink != -1) align += std::string(" shrinkToFit=\"") + (req.shrink ? "1" : "0") + "\"";
    align += "/>";
    xf += align + rest + "</" + xf_name + ">";
    added += xf;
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
