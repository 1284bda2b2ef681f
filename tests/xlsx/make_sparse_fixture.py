#!/usr/bin/python3
"""Writes sparse.xlsx with openpyxl for the SpecialCells tests: blocks and
runs of constants, a formula, a far cell, and an empty sheet.

usage: make_sparse_fixture.py OUTPUT_DIR
"""
import os
import sys

import openpyxl

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Grid"
for row in (2, 3):
    for col in "BCD":
        ws["%s%d" % (col, row)] = "t %s%d" % (col, row)
ws["F2"] = 5
ws["G2"] = True
ws["B5"] = "=1+1"
ws["C5"] = "text"
ws["XFD1048576"] = "far"
wb.create_sheet("Empty")
wb.save(os.path.join(out, "sparse.xlsx"))
