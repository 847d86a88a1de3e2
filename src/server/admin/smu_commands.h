// The text commands of the storage maintenance mode (-u): a system view's
// row count, the opening of a catalog on no database, and the patch that
// writes one changed row back through a view. They are the administrator's
// alone, after login; anything else goes on to the ordinary SQL handling.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qv_text.h"

class QV_Data_t;

// The reply of a maintenance command, or null when the request goes on to
// its ordinary handling (after the row count, or for any other text).
QV_Data_t* maintenanceStep(QV_QueryExecData_t* request);

// A patch command's markers: the view (its name in upper case), the
// number of attribute entries and the target row, and where the entries
// start. 0, or 71 (recorded) for a missing marker or a hex error.
struct PatchCommand {
  std::string view;
  uint32_t entries = 0;
  uint32_t row = 0;
  const char* first = nullptr;  // just after the first "<" of the text
};
int parsePatch(const char* text, PatchCommand& out);

// Writes the entries' values into row, a copy of the target row's data.
// 0, or 71 (recorded) for a hex error, an entry cut short by the end of the
// text, or a value or offset field outside the row: row is then unchanged.
int applyPatchEntries(const PatchCommand& p, std::vector<unsigned char>& row);
