// The predicate text that selects the rows of a catalog relation whose name
// column equals a name, for the row changes that go by predicate text. The
// name is written as a STRING literal the predicate reader gives back
// unchanged (quotes and backslashes escaped), so no name can add to or
// change what the predicate selects.
#pragma once

#include <string>

// "= 0 0 BOOL 2 attribute <attribute> relation $1 literal STRING '<name>'"
// and a line end into out. A name holding a control character is refused
// with internal error 7 ("Invalid catalog name."), recorded; out is then
// empty. 0 otherwise.
int nameEqualsPredicate(std::string& out, const char* attribute, const char* name);
