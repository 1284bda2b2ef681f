#pragma once
// What a workbook saved without cell formats needs before a cell can be
// centred and shrunk: a styles part (with its relationship and content type)
// holding the default format, as the spreadsheet application writes when it
// saves such a file.

#include <string>

namespace xlsx {

// A styles part with one font, the two fills every workbook has, one border
// and the default cell format (index 0).
std::string MinimalStyles();

// Adds a relationship of the type to target (relative to the part the
// relationships belong to) under an Id not yet used. False with the reason
// when the relationships part cannot take one.
bool AddRelationship(std::string* rels_xml, const std::string& type, const std::string& target, std::string* why);

// Adds an Override for part_name ("/xl/styles.xml") to the content types,
// unless one is there already.
bool AddOverride(std::string* types_xml, const std::string& part_name, const std::string& content_type,
                 std::string* why);

}  // namespace xlsx
