// The one-dimensional INT array the catalog keeps key-column lists in (type
// 15, OneDArrayAdt<int>). The catalog makes its values through the type
// registry and their text form, "n;<a, b, ...>", so that the value is the
// one the registry's prototype makes.
#pragma once

#include "one_d_array_adt.h"

// A new array of the n integers (the caller keeps them), owned by the
// caller; null when the registry makes no value of type 15 or the array
// cannot be read (the registry or the reader has recorded why).
Int4OneDArray* newInt4Array(int n, const int* values);
// A new array of no element (the empty array "0;<>"), made as a copy of
// the process's empty template, which is read once.
Int4OneDArray* newEmptyInt4Array();
// Whether the empty template has been read.
bool int4ArrayTemplateRead();
