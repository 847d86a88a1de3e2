// In-place sorts of record arrays: attribute records by relation and then
// attribute number, relation records by relation; both ids compared as
// unsigned 32-bit numbers, so an id with the top bit set sorts last.
#pragma once

#include "session/attr_rec.h"
#include "session/extent_rec.h"

// Ascending by (extentId, attrId). Whole records move (status, tid and rid
// included): a record keeps every field it had. n <= 0 does nothing.
void qksort(AttrRec* records, int n);
// Ascending by extentId; whole records move.
void qksort(ExtentRec* records, int n);
