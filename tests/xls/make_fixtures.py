#!/usr/bin/python3
"""Writes the .xls fixtures: .xlsx workbooks made by openpyxl, converted to
.xls by LibreOffice headless in one call.

    make_fixtures.py OUTDIR
"""
import datetime
import os
import subprocess
import sys
import tempfile

import openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

# Texts long and many enough that the shared-string table runs past one
# record (8,224 bytes) with strings across the boundary.
MANY = ["条目%03d 中文文本与 Latin mix 数据" % i for i in range(400)]
LONG = "长文本" * 3000 + "目标"  # 9,002 characters, 18,004 bytes as UTF-16


def main_book(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "数据"
    red = Font(name="Arial", size=13, bold=True, color="FF0000")
    fill = PatternFill("solid", fgColor="FFFF00")
    thin = Side(style="thin")
    ws["A1"] = "目标在此"
    ws["A1"].font = red
    ws["A1"].fill = fill
    ws["A1"].border = Border(left=thin, bottom=thin)
    ws["A1"].alignment = Alignment(horizontal="right", vertical="top", wrap_text=True)
    ws["B1"] = "不相干"
    ws["C1"] = "另一个目标"
    ws["C1"].font = red
    ws["C1"].fill = fill
    ws["C1"].border = Border(left=thin, bottom=thin)
    ws["C1"].alignment = Alignment(horizontal="right", vertical="top", wrap_text=True)
    # Numbers the writer stores as RK, several in a row as MULRK.
    for c, v in enumerate([1, 2, 3.5, 0.25, -7, 123456], start=1):
        ws.cell(row=2, column=c, value=v)
    ws["A3"] = 3.14159265358979
    ws["B3"] = datetime.datetime(2024, 2, 29)
    ws["B3"].number_format = "yyyy-mm-dd"
    ws["C3"] = True
    ws["A4"] = '=B1&"目标"'  # a formula with a text result
    ws["B4"] = "=A2+B2"
    ws.merge_cells("A5:C5")
    ws["A5"] = "合并的目标"
    for i, t in enumerate(MANY):
        ws.cell(row=10 + i, column=1, value=t)
        ws.cell(row=10 + i, column=2, value=i)
    ws["D10"] = LONG
    ws["IV65536"] = "末尾目标"
    ws["IV1"] = "列IV"
    # Formatted empty cells side by side: written as MULBLANK.
    for c in range(5, 9):
        ws.cell(row=6, column=c).fill = fill
    ws["F6"] = None
    arr = wb.create_sheet("数组")
    arr["A1"] = 1
    arr["A2"] = 2
    arr["B1"] = "=A1:A2*2"
    arr.formula_attributes["B1"] = {"t": "array", "ref": "B1:B2"}
    arr["C1"] = "数组旁目标"
    wb.create_sheet("空")
    other = wb.create_sheet("其他")
    other["B2"] = "又一个目标"
    other["B3"] = "目标"
    for r in range(1, 6):
        other.cell(row=r, column=4, value=r)
        other.cell(row=r, column=5, value="=D%d*2" % r)
    cs = wb.create_chartsheet("图表")
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=1, max_col=6, min_row=2, max_row=2), from_rows=True)
    cs.add_chart(chart)
    wb.save(path)


def make(out):
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "src")
        os.makedirs(src)
        main_book(os.path.join(src, "main.xlsx"))
        profile = "file://" + os.path.join(tmp, "profile")
        subprocess.run(["soffice", "--headless", "-env:UserInstallation=" + profile, "--convert-to", "xls",
                        "--outdir", out] + [os.path.join(src, f) for f in sorted(os.listdir(src))],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
    for f in ["main.xls"]:
        if not os.path.exists(os.path.join(out, f)):
            sys.exit("make_fixtures: LibreOffice did not write " + f)


if __name__ == "__main__":
    make(sys.argv[1])
