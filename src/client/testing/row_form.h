// The reader of the row form tarvql prints, for the suites that compare our
// answers with another database's: each result block (a header line, 79
// dashes, one line per tuple, an empty line) becomes its column names and
// rows of cells. Cells are split at "| " and trimmed of their padding;
// "NULL" is a null; the object-id column ("oid" / "AN OID") is dropped, and
// so is a tag written before a row's first cell. Values are assumed to hold
// no "|" and no leading or trailing blanks.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct RowFormResult {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;
};

// Every result block of output, in order. False, with the reason in error,
// for a block whose rows do not have as many cells as its header or whose
// lines do not end in the object-id column.
bool ReadRowForm(const std::string& output, std::vector<RowFormResult>& results,
                 std::string& error);
