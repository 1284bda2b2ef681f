// The batch job done with SheetJS (npm "xlsx"), for comparison: every cell of
// every sheet whose text holds SEARCH gets the whole value REPLACEMENT, centred
// and shrunk to fit (SheetJS's free edition reads and keeps no cell formats, so
// it writes the value alone); each workbook with a change is written in place.
//
// Usage: node bench/sheetjs_job.js MODULE_DIR DIR SEARCH REPLACEMENT
// MODULE_DIR holds node_modules/xlsx (bench/cli/run.sh installs it outside the
// project). Prints the number of cells changed.
const path = require("path");
const fs = require("fs");

const [moduleDir, folder, search, replacement] = process.argv.slice(2);
const XLSX = require(path.join(moduleDir, "node_modules", "xlsx"));

let changed = 0;
for (const name of fs.readdirSync(folder).sort()) {
  if (!/\.(xlsx|xlsm)$/i.test(name)) continue;
  const file = path.join(folder, name);
  const wb = XLSX.readFile(file, { cellStyles: true, bookVBA: true });
  let dirty = false;
  for (const sheetName of wb.SheetNames) {
    const ws = wb.Sheets[sheetName];
    for (const ref of Object.keys(ws)) {
      if (ref[0] === "!") continue;
      const cell = ws[ref];
      if (cell.v === undefined || cell.v === null) continue;
      const text = typeof cell.v === "string" ? cell.v : String(cell.v);
      if (!text.includes(search)) continue;
      ws[ref] = { t: "s", v: replacement, s: { alignment: { horizontal: "center", shrinkToFit: true } } };
      changed++;
      dirty = true;
    }
  }
  if (dirty) XLSX.writeFile(wb, file, { bookType: name.toLowerCase().endsWith(".xlsm") ? "xlsm" : "xlsx", compression: true });
}
console.log(changed);
