// What expression trees ask of the layers above them: the type of a
// relation's attribute, which the SQL layer's catalog facade (Acat_t) answers
// for the session running, and the reading of type words as that facade reads
// them. The facade sits above this library, so it reaches the trees through
// the seam AexprCatalog; tests put a fake relation behind it.
#pragma once

#include "adt_info.h"

// The names by which an expression refers to the first and the second input
// of the operator evaluating it, and the object-id pseudo-attribute.
extern const char* const ParserLeftExtentName;    // "$1"
extern const char* const ParserRightExtentName;   // "$2"
extern const char* const ParserOidAttributeName;  // "__oid"

class AexprCatalog {
 public:
  virtual ~AexprCatalog() = default;
  // The type of attribute `attr` of relation `rel` (Acat_t::relid, then
  // Acat_t::attrid; the object-id pseudo-attribute included), or the unset
  // type (_dummyAdt) when the relation or the attribute is unknown. Leaves
  // no error behind: a caller that needs the attribute says so itself.
  virtual AdtInfo::AttrType attr_type(const char* rel, const char* attr) = 0;
};

// The catalog the trees ask from now on (null: none, and every attribute has
// the unset type). The SQL layer installs one for the process whose answers
// come from the session the calling thread serves.
void Aset_expr_catalog(AexprCatalog* catalog);
AexprCatalog* Aexpr_catalog();

// The type of a type word, as Acat_t::str_to_attr_type reads it: "INTEGER" is
// INT, "BOOLEAN" BOOL, "CHAR", "CHARACTER" and "VARCHAR" STRING, "POLYGON"
// CLOSEDPOLYGON and "NUMERIC" DECIMAL (exact words, no parameters); any other
// word is a type in text form (a registered name, exactly, directly followed
// by its packed parameters, which must pack back into the same text). A word
// that is no type gives the unset type, and no error is recorded.
AdtInfo::AttrType str_to_attr_type(const char* word);
