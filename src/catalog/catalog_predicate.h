// The predicate texts the catalog object removes rows by: one column
// compared for equality with a literal, in the plans' predicate notation
// over "$1", the relation the removal works on.
#pragma once

#include <string>

// "= 0 0 BOOL 2 attribute <column> relation $1 literal <type> '<value>'"
// and a line end. Inside the quotes every single quote and backslash of
// value is doubled, so the predicate reader takes the value back as it
// stands. A value with a control character (below 0x20, or 0x7f) could not
// be a catalog name: refused with internal error 23
// (tarvCORRUPT_ASCII_PLAN), out then empty.
int equalityPredicate(const char* column, const char* type, const char* value, std::string& out);
