"""Workbooks the Python tests make for themselves: filled in by openpyxl from
a dict, or written part by part for what the Python writers do not make.

A test script finds this module with
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
"""
import io
import os
import zipfile

import openpyxl

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
DOC_REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"

# The smallest styles part a spreadsheet application takes: one font, fill,
# border and cell format.
PLAIN_STYLES = (
    '<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="%s">'
    '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
    '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
    '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>'
    '</styleSheet>' % MAIN_NS)


def book(sheets):
    """An openpyxl workbook: sheets is {title: {cell: value}}, in order."""
    wb = openpyxl.Workbook()
    first = True
    for title, cells in sheets.items():
        if first:
            ws = wb.active
            ws.title = title
            first = False
        else:
            ws = wb.create_sheet(title)
        for ref, v in cells.items():
            ws[ref] = v
    return wb


def save(path, sheets):
    """book(sheets) saved at path, its folder made."""
    wb = book(sheets)
    save_book(wb, path)
    return wb


def save_book(wb, path):
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    wb.save(path)


def book_bytes(sheets):
    """book(sheets) as the bytes of an .xlsx file."""
    b = io.BytesIO()
    book(sheets).save(b)
    return b.getvalue()


def sheet_xml(cells_xml, head="", tail=""):
    """A worksheet part: head before sheetData (a dimension, say), tail after it."""
    return ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s" xmlns:r="%s">%s<sheetData>%s</sheetData>'
            '%s</worksheet>' % (MAIN_NS, DOC_REL, head, cells_xml, tail))


def inline(ref, text, style=None):
    """A cell holding an inline string, of cell format style when given."""
    s = ' s="%d"' % style if style is not None else ""
    return '<c r="%s"%s t="inlineStr"><is><t>%s</t></is></c>' % (ref, s, text)


def package(path, cells_xml=None, sheet=None, sheet_name="Sheet1", styles=PLAIN_STYLES, sheet_rels=None,
            extra_parts=None, overrides="", macro=False):
    """A one-sheet package written part by part. The sheet part is sheet, or
    sheet_xml(cells_xml); styles is the whole styles part, or None for a
    workbook without one; sheet_rels the sheet's relationships; extra_parts
    {name: text} added (or put in place of one); overrides more content
    types; macro makes the sheet an Excel 4 macro sheet."""
    parts = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
            + overrides + '</Types>',
        "_rels/.rels":
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
            '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (REL_NS, DOC_REL),
        "xl/workbook.xml":
            '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="%s" xmlns:r="%s"><sheets>'
            '<sheet name="%s" sheetId="1" r:id="rId1"/></sheets></workbook>' % (MAIN_NS, DOC_REL, sheet_name),
        "xl/_rels/workbook.xml.rels":
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
            '<Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/>'
            '<Relationship Id="rId2" Type="%s/styles" Target="styles.xml"/></Relationships>' % (REL_NS, DOC_REL, DOC_REL),
        "xl/styles.xml": styles,
        "xl/worksheets/sheet1.xml": sheet if sheet is not None else sheet_xml(cells_xml),
    }
    if macro:
        xml = parts.pop("xl/worksheets/sheet1.xml")
        parts["xl/macrosheets/sheet1.xml"] = xml.replace(
            "<worksheet ", '<xm:macrosheet xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main" ').replace(
            "</worksheet>", "</xm:macrosheet>")
        parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
            '%s/worksheet" Target="worksheets/sheet1.xml"' % DOC_REL,
            'http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet" Target="macrosheets/sheet1.xml"')
        parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
            '"/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.'
            'worksheet+xml"', '"/xl/macrosheets/sheet1.xml" ContentType="application/vnd.ms-excel.macrosheet+xml"')
    if styles is None:
        del parts["xl/styles.xml"]
        parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
            '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.'
            'spreadsheetml.styles+xml"/>', "")
        parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
            '<Relationship Id="rId2" Type="%s/styles" Target="styles.xml"/>' % DOC_REL, "")
    if sheet_rels:
        parts["xl/worksheets/_rels/sheet1.xml.rels"] = (
            '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">%s</Relationships>' % (REL_NS, sheet_rels))
    parts.update(extra_parts or {})
    write_parts(path, parts)


def read_parts(path):
    """{entry name: bytes} of a package, in its order."""
    with zipfile.ZipFile(path) as z:
        return {n: z.read(n) for n in z.namelist()}


def write_parts(path, parts):
    """A package of these entries: {name: text or bytes}, or (name, data)
    pairs where a name may come twice."""
    items = parts.items() if isinstance(parts, dict) else parts
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in items:
            z.writestr(name, data)
