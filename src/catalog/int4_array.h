// The one-dimensional INT array the catalog keeps key-column lists in (type
// 15). The catalog reaches its values only through the type registry and
// their text form, "n;<a, b, ...>", so it depends on no array class: the
// array library installs the type's prototype, and until it does the tests
// install a stand-in (testing/stand_in_int4_array.h).
#pragma once

#include "base_adt.h"

// The member type of an Int4 array column.
using Int4OneDArray = baseAdt;

// A new array of the n integers (the caller keeps them), owned by the
// caller; null when the registry makes no value of type 15 or the array
// cannot be read (the registry or the reader has recorded why).
Int4OneDArray* newInt4Array(int n, const int* values);
// A new array of no element (the empty array "0;<>"), made as a copy of
// the process's empty template, which is read once.
Int4OneDArray* newEmptyInt4Array();
// Whether the empty template has been read.
bool int4ArrayTemplateRead();
