// What the generated catalog record classes share.
#include "records/catalog_record.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>

#include "ascii_writer.h"
#include "bool_adt.h"
#include "bpthread.h"
#include "integer_adt.h"
#include "real_adt.h"
#include "session/tarvthread.h"
#include "sthread.h"
#include "string_adt.h"

namespace catalog_record {

namespace {

// The index comes from pointer subtraction, so rel has to be the element inside catalogRelations()
// itself; a copy of it would give a meaningless slot. The third row, for example, gives 2.
int slotOf(const CatalogRelation& rel) {
  const auto& all = catalogRelations();
  return static_cast<int>(&rel - all.data());
}

// Handed to the session's cache along with the array. The cast restores the type lost in void*,
// which delete[] needs to run the element destructors.
void freeSchema(void* s) { delete[] static_cast<PredExpr*>(s); }

// Sets out only on success and then leaves the array to the caller; on an error the array is freed
// here and out keeps its old value.
int buildSchema(const CatalogRelation& rel, PredExpr*& out) {
  const int n = static_cast<int>(rel.columns.size());
  const std::vector<AdtInfo::AttrType> types = columnTypes(rel);
  auto* schema = new PredExpr[n > 0 ? n : 1];
  if (int e = BaseCatalogInfo::setAttrSchemaOf(n, types.data(), schema)) {
    delete[] schema;
    return e;
  }
  out = schema;
  return 0;
}

// The server thread that t is, or null. Where a server thread's part lies
// in an object depends on its class alone, so the answer for the last class
// met is kept and the search of a cast runs once per class a thread meets.
bpthread_t* serverThread(sthread_t* t) {
  if (t == nullptr) return nullptr;
  struct Seen {
    const std::type_info* type = nullptr;
    std::ptrdiff_t offset = 0;
    bool server = false;
  };
  thread_local Seen seen;
  const std::type_info* type = &typeid(*t);
  // A class that is no server thread is remembered too, with server false, so its next call
  // returns null without a cast.
  if (type != seen.type) {
    bpthread_t* bp = dynamic_cast<bpthread_t*>(t);
    seen.type = type;
    seen.server = bp != nullptr;
    seen.offset = bp == nullptr ? 0 : reinterpret_cast<char*>(bp) - reinterpret_cast<char*>(t);
    return bp;
  }
  // If the cast once moved the pointer by 16 bytes, a later object of that class at address 1000
  // gives 1016. The offset is signed, as the part may also lie before t.
  return seen.server ? reinterpret_cast<bpthread_t*>(reinterpret_cast<char*>(t) + seen.offset)
                     : nullptr;
}

// The client descriptor of the running thread when it serves a session.
ClientDesc* sessionDesc() {
  bpthread_t* bp = serverThread(sthread_t::me());
  if (bp == nullptr) return nullptr;
  // This downcast is unchecked: it relies on a server thread's as_pthread giving either null or a
  // tarvthread_t.
  auto* session = static_cast<tarvthread_t*>(bp->as_pthread());
  return session == nullptr ? nullptr : session->GetClientDesc();
}

// Does not return, which is why relationOf can go on to use its row straight after the null test.
[[noreturn]] void tableMismatch(const char* relName, const char* why) {
  std::fprintf(stderr, "catalog record class of %s does not match the relation table: %s\n",
               relName, why);
  std::abort();
}

}  // namespace

// The record only borrows the array it gets in attrSchema: the cache or the class-wide pointer
// holds it, and the generated destructor just clears its own pointer. On an error attrSchema is
// left as it was.
int attachSchema(const CatalogRelation& rel, PredExpr*& classWide, PredExpr*& attrSchema) {
  if (ClientDesc* cd = sessionDesc()) {
    const int slot = slotOf(rel);
    auto* cached = static_cast<PredExpr*>(cd->schemaCache.getExprs(slot));
    if (cached == nullptr) {
      // A failed build stores nothing in the cache, so the next record made in this session tries
      // again.
      if (int e = buildSchema(rel, cached)) return e;
      cd->schemaCache.setExprs(slot, cached, freeSchema);
    }
    attrSchema = cached;
    return 0;
  }
  if (classWide == nullptr) {
    if (int e = buildSchema(rel, classWide)) return e;
  }
  attrSchema = classWide;
  return 0;
}

const CatalogRelation& relationOf(const char* relName, int members, const char* const* names,
                                  const ColumnKind* kinds) {
  const CatalogRelation* r = findCatalogRelation(relName);
  if (r == nullptr) tableMismatch(relName, "no such relation");
  // Comes before the loop, which indexes the table's columns by member number and would run past
  // their end if the class listed more.
  if (static_cast<int>(r->columns.size()) != members) tableMismatch(relName, "column count");
  for (int i = 0; i < members; ++i) {
    // Members are matched in upper case: storeId is compared as STOREID. Position counts as well,
    // so two columns in swapped order are a mismatch even when both names exist.
    std::string upper(names[i]);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != r->columns[i].name) tableMismatch(relName, names[i]);
    // A wrong kind is reported with the member's name, just like a wrong name, so check both when
    // reading the message.
    if (kinds[i] != r->columns[i].kind) tableMismatch(relName, names[i]);
  }
  return *r;
}

// Only tests schema for null; the types themselves come from rel.
void allocateValues(AdtPtrArray& v, const CatalogRelation& rel, const PredExpr* schema) {
  const int n = static_cast<int>(rel.columns.size());
  if (schema == nullptr) {
    v.allocate(n);  // no values: each column is set to nothing
    return;
  }
  v.allocate(n, declaredTypes(rel).data());
}

// A column without a value (its type not made) is left so; CreateTuple
// refuses the tuple.
void toValue(AdtPtrArray& v, unsigned i, int m) {
  if (v[i] != nullptr) v.setElement_Int4Adt(i, m);
}
void toValue(AdtPtrArray& v, unsigned i, double m) {
  if (v[i] != nullptr) v.setElement_RealAdt(i, m);
}
void toValue(AdtPtrArray& v, unsigned i, bool m) {
  if (v[i] != nullptr) v.setElement_BoolAdt(i, m);
}

void toValue(AdtPtrArray& v, unsigned i, const char* m) {
  // Set directly, never read as text: a name with a backslash, or one that
  // reads as the null word, is stored as given.
  auto* s = dynamic_cast<StringAdt*>(v[i]);
  // Covers both a column without a value and one whose value is not a string, as the cast gives
  // null for either.
  if (s == nullptr) return;
  s->setStrVal(m == nullptr ? "" : m);
  // Cleared explicitly, so that the empty string stored for a null member also counts as a value
  // and not as null.
  s->setNullFlag(false);
}

// A null member is stored as an empty array, matching what the text overload does. The const_cast
// is there because copy takes a non-const reference.
void toValue(AdtPtrArray& v, unsigned i, const Int4OneDArray* m) {
  baseAdt* value = v[i];
  if (value == nullptr) return;
  if (m != nullptr) {
    value->copy(const_cast<Int4OneDArray&>(*m));
    return;
  }
  // The temporary is freed on return, so this depends on copy not keeping a pointer into it.
  std::unique_ptr<Int4OneDArray> empty(newEmptyInt4Array());
  if (empty != nullptr) value->copy(*empty);
}

// Unlike the text and array overloads, this one passes a null member on as it is.
void toValue(AdtPtrArray& v, unsigned i, const DateAdt* m) {
  if (v[i] != nullptr) v.setElement_DateAdt(i, m);
}
void toValue(AdtPtrArray& v, unsigned i, const RectangleAdt& m) {
  if (v[i] != nullptr) v.setElement_RectangleAdt(i, m);
}
void toValue(AdtPtrArray& v, unsigned i, const HistAdt& m) {
  if (v[i] != nullptr) v.setElement_HistAdt(i, m);
}
void toValue(AdtPtrArray& v, unsigned i, const TimestampAdt& m) {
  if (v[i] != nullptr) v.setElement_TimestampAdt(i, m);
}

namespace {
// The const_cast is needed because memToAscii is not a const method.
void writeAdt(std::ostream& o, const baseAdt* v) {
  if (v == nullptr) {
    o << "(null)";
    return;
  }
  AsciiWriter w;
  w.attach(o, &AsciiStream::tarv_string);
  const_cast<baseAdt*>(v)->memToAscii(w);
}
}  // namespace

void writeValue(std::ostream& o, int m) { o << m; }
void writeValue(std::ostream& o, double m) { o << m; }
// Printed as a number, so the output stays 1 or 0 even on a stream set to boolalpha.
void writeValue(std::ostream& o, bool m) { o << (m ? 1 : 0); }
// Streaming a null char pointer is undefined behaviour, hence the replacement text.
void writeValue(std::ostream& o, const char* m) { o << (m == nullptr ? "(null)" : m); }
void writeValue(std::ostream& o, const Int4OneDArray* m) { writeAdt(o, m); }
void writeValue(std::ostream& o, const DateAdt* m) { writeAdt(o, m); }
void writeValue(std::ostream& o, const RectangleAdt& m) { writeAdt(o, &m); }
void writeValue(std::ostream& o, const HistAdt& m) { writeAdt(o, &m); }
void writeValue(std::ostream& o, const TimestampAdt& m) { writeAdt(o, &m); }

// With a holding 1 and b holding 2, tmp takes 1, a becomes 2 and b becomes 1. T needs a default
// constructor for tmp.
template <class T, int (*Copy)(T&, const T&)>
static void swapByCopy(T& a, T& b) {
  T tmp;
  Copy(tmp, a);
  Copy(a, b);
  Copy(b, tmp);
}
// For equally good matches a plain function wins over a template, so swapFields picks these
// overloads for the by-value types instead of the std::swap version.
void swapValue(RectangleAdt& a, RectangleAdt& b) {
  swapByCopy<RectangleAdt, BaseCatalogInfo::copy_Rectangle>(a, b);
}
void swapValue(HistAdt& a, HistAdt& b) { swapByCopy<HistAdt, BaseCatalogInfo::copy_Hist>(a, b); }
void swapValue(TimestampAdt& a, TimestampAdt& b) {
  swapByCopy<TimestampAdt, BaseCatalogInfo::copy_Timestamp>(a, b);
}

}  // namespace catalog_record
