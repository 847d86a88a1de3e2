// The predicate texts the catalog object removes rows by: one column
// compared for equality with a literal, in the plans' predicate notation
// over "$1", the relation the removal works on; and the check that a new
// row's name can be found and removed again whole.
#pragma once

#include <string>

// "= 0 0 BOOL 2 attribute <column> relation $1 literal STRING " and the
// name as the plans' value writer quotes it (quotes, backslashes and a
// leading null word escaped), so the predicate reader takes the name back
// as it stands; then a line end. A name with a control character (below
// 0x20, or 0x7f) is no catalog name, and one the reader would not give back
// could not be matched: both are refused with internal error 23
// (tarvCORRUPT_ASCII_PLAN), out then empty.
int equalityPredicate(const char* column, const char* name, std::string& out);
// The same with an INT literal.
int equalityPredicate(const char* column, int value, std::string& out);

// The longest name the catalog enters: the records' and listings' name
// buffers hold 79 bytes and a zero.
inline constexpr int kCatalogNameMax = 79;
// Refuses a name for a new row that could not be found again whole: null,
// longer than kCatalogNameMax (a listing would cut it, and the cut name may
// be another object's) or, with inPredicates, one equalityPredicate
// refuses (a control character), since the row is then removed through
// such a text and never could be. A name holding or beginning with the null
// word is carried escaped and accepted. 0, or 71 (tarvBAD_PARAMS) recorded
// with what and the name.
int checkNewName(const char* what, const char* name, bool inPredicates);
