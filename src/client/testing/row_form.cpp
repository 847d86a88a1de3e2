// The row-form reader: lines of blocks found by their line of dashes.
#include "row_form.h"

#include <sstream>

namespace {

// A line of exactly 79 dashes marks a block: the header stands just above it, the rows below it up
// to an empty line or the end of the text. ReadRowForm cuts headers and rows alike with cells,
// then drops the last cell of both. Blocks are appended to results as they complete, so those
// before a refused one stay there.
constexpr const char* kDelimiter = "| ";
const std::string kDashes(79, '-');

std::string trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The cells of a line from its first delimiter on; what stands before it
// (a tag) is dropped. False when the line has no delimiter.
bool cells(const std::string& line, std::vector<std::string>& out) {
  out.clear();
  size_t at = line.find(kDelimiter);
  if (at == std::string::npos) return false;
  // The line "t| a | NULL" gives the cells "a" and "NULL"; a delimiter at the very end gives one
  // last empty cell.
  for (;;) {
    const size_t start = at + 2;
    const size_t next = line.find(kDelimiter, start);
    out.push_back(trimmed(line.substr(start, next == std::string::npos ? next : next - start)));
    if (next == std::string::npos) return true;
    at = next;
  }
}

}  // namespace

bool ReadRowForm(const std::string& output, std::vector<RowFormResult>& results,
                 std::string& error) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Starts at 1 because the header is read from the line before. As i counts from 0, it is also
  // the header's line number counted from 1, which the messages use.
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i] != kDashes) continue;
    RowFormResult result;
    std::vector<std::string> header;
    if (!cells(lines[i - 1], header) || header.empty() || header.back() != "oid") {
      error = "line " + std::to_string(i) + " is no header of a result";
      return false;
    }
    header.pop_back();
    result.columns = header;
    size_t j = i + 1;
    for (; j < lines.size() && !lines[j].empty(); ++j) {
      std::vector<std::string> row;
      // The header has already lost its "oid" cell, hence the + 1: two columns need rows of three
      // cells.
      if (!cells(lines[j], row) || row.size() != header.size() + 1 || row.back() != "AN OID") {
        error = "line " + std::to_string(j + 1) + " is no row of the result of line " +
                std::to_string(i);
        return false;
      }
      row.pop_back();
      std::vector<std::optional<std::string>> values;
      for (std::string& cell : row) {
        if (cell == "NULL")
          values.emplace_back(std::nullopt);
        else
          values.emplace_back(std::move(cell));
      }
      result.rows.push_back(std::move(values));
    }
    results.push_back(std::move(result));
    // Leaves i on the empty line, which the loop's increment then passes.
    i = j;
  }
  return true;
}
