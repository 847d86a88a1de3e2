// The generator of the catalog record classes. A relation's record class is
// written as one list of its columns, each a kind and a member name:
//
//   #define INDICES_COLUMNS(X) X(String, name) X(Integer, indexId) ...
//   TARV_CATALOG_RECORD(CindicesInfo, "SYS_INDICES", INDICES_COLUMNS, image)
//
// and the macro makes the class: one member per column in column order,
// the enumeration AttributeNumber (e_<member>), the constructor, copy,
// set of all columns, the set_ and get_ accessors, InitNullFields, the
// overrides of BaseCatalogInfo, and for the record arrays loadWith and
// spareText (a text buffer handed from a record that goes to the next row
// molded). The column names, their count, the
// relation's identifier and whether it is global come from the relation
// table (catalog_tables.h), which the tests check the member lists against:
// the table is the one place a column is declared.
//
// Kinds, their members and what set_ takes:
//
//   kind           member             set_ takes
//   Integer        int                int
//   Real           double             double
//   Bool           bool               bool
//   String         char*, owned       const char* (copied)
//   OneDArrayInt4  Int4OneDArray*, owned  Int4OneDArray* (taken over)
//   Date           DateAdt*, owned    const char* (read as a date)
//   Rectangle      RectangleAdt       const RectangleAdt& (copied)
//   Hist           HistAdt            const HistAdt& (copied)
//   Timestamp      TimestampAdt       const TimestampAdt& (copied)
#pragma once

#include <ostream>
#include <utility>

#include "date_adt.h"
#include "hist_adt.h"
#include "records/base_catalog_info.h"
#include "records/catalog_tables.h"
#include "rectangle_adt.h"
#include "save_error.h"
#include "timestamp_adt.h"
#include "value_array.h"

// What the generated classes share: the schema cache, and one overload per
// member type for what differs by kind.
namespace catalog_record {

// Makes slot the relation's schema: the session's cached one on a client
// session thread (built there on first use), else the class-wide one.
int attachSchema(const CatalogRelation& rel, PredExpr*& classWide, PredExpr*& attrSchema);
// The relation's row of the table (stops the process when the class names
// a relation the table lacks, or lists other columns: a build fault).
const CatalogRelation& relationOf(const char* relName, int members, const char* const* names,
                                  const ColumnKind* kinds);

// One fresh value per column of its declared type (never the schema
// value's, which after a mold carries the molded array's element count);
// none when the schema could not be built.
void allocateValues(AdtPtrArray& v, const CatalogRelation& rel, const PredExpr* schema);
// Value i of a tuple from a member.
void toValue(AdtPtrArray& v, unsigned i, int m);
void toValue(AdtPtrArray& v, unsigned i, double m);
void toValue(AdtPtrArray& v, unsigned i, bool m);
void toValue(AdtPtrArray& v, unsigned i, const char* m);
void toValue(AdtPtrArray& v, unsigned i, const Int4OneDArray* m);
void toValue(AdtPtrArray& v, unsigned i, const DateAdt* m);
void toValue(AdtPtrArray& v, unsigned i, const RectangleAdt& m);
void toValue(AdtPtrArray& v, unsigned i, const HistAdt& m);
void toValue(AdtPtrArray& v, unsigned i, const TimestampAdt& m);

// The member as write prints it.
void writeValue(std::ostream& o, int m);
void writeValue(std::ostream& o, double m);
void writeValue(std::ostream& o, bool m);
void writeValue(std::ostream& o, const char* m);
void writeValue(std::ostream& o, const Int4OneDArray* m);
void writeValue(std::ostream& o, const DateAdt* m);
void writeValue(std::ostream& o, const RectangleAdt& m);
void writeValue(std::ostream& o, const HistAdt& m);
void writeValue(std::ostream& o, const TimestampAdt& m);

// InitNullFields: an empty string or array, or a date of day 0, for a null
// one.
inline void initNull(char*& m) {
  if (m == nullptr) m = BaseCatalogInfo::InitChar();
}
inline void initNull(Int4OneDArray*& m) {
  if (m == nullptr) m = BaseCatalogInfo::InitInt4OneDArray(0, nullptr);
}
inline void initNull(DateAdt*& m) {
  if (m == nullptr) m = BaseCatalogInfo::InitDate();
}
template <class T>
void initNull(T&) {}

// The destructor's release of owned members.
inline void release(char*& m) {
  delete[] m;
  m = nullptr;
}
template <class T>
void release(T*& m) {
  delete m;
  m = nullptr;
}
template <class T>
void release(T&) {}

// spareText: the first text member that holds a buffer gives it to spare
// (which then takes no other); the other kinds give nothing.
inline void spare(BaseCatalogInfo::TextSpare& s, char*& m) { s.keep(m); }
template <class T>
void spare(BaseCatalogInfo::TextSpare&, T&) {}

// swapFields: members trade places without a copy where the member is a
// value or an owned pointer; the by-value types copy through a temporary.
template <class T>
void swapValue(T& a, T& b) {
  std::swap(a, b);
}
void swapValue(RectangleAdt& a, RectangleAdt& b);
void swapValue(HistAdt& a, HistAdt& b);
void swapValue(TimestampAdt& a, TimestampAdt& b);

// Ends the parameter list of a generated set.
struct SetEnd {};

}  // namespace catalog_record

#define TARV_CR_TYPE_Integer int
#define TARV_CR_TYPE_Real double
#define TARV_CR_TYPE_Bool bool
#define TARV_CR_TYPE_String char*
#define TARV_CR_TYPE_OneDArrayInt4 Int4OneDArray*
#define TARV_CR_TYPE_Date DateAdt*
#define TARV_CR_TYPE_Rectangle RectangleAdt
#define TARV_CR_TYPE_Hist HistAdt
#define TARV_CR_TYPE_Timestamp TimestampAdt

#define TARV_CR_PARAM_Integer int
#define TARV_CR_PARAM_Real double
#define TARV_CR_PARAM_Bool bool
#define TARV_CR_PARAM_String const char*
#define TARV_CR_PARAM_OneDArrayInt4 Int4OneDArray*
#define TARV_CR_PARAM_Date const char*
#define TARV_CR_PARAM_Rectangle const RectangleAdt&
#define TARV_CR_PARAM_Hist const HistAdt&
#define TARV_CR_PARAM_Timestamp const TimestampAdt&

#define TARV_CR_GET_Integer int
#define TARV_CR_GET_Real double
#define TARV_CR_GET_Bool bool
#define TARV_CR_GET_String char*
#define TARV_CR_GET_OneDArrayInt4 Int4OneDArray*
#define TARV_CR_GET_Date DateAdt*
#define TARV_CR_GET_Rectangle RectangleAdt
#define TARV_CR_GET_Hist const HistAdt&
#define TARV_CR_GET_Timestamp const TimestampAdt&

#define TARV_CR_KIND_Integer ColumnKind::Int
#define TARV_CR_KIND_Real ColumnKind::Real
#define TARV_CR_KIND_Bool ColumnKind::Bool
#define TARV_CR_KIND_String ColumnKind::String
#define TARV_CR_KIND_OneDArrayInt4 ColumnKind::Int4Array
#define TARV_CR_KIND_Date ColumnKind::Date
#define TARV_CR_KIND_Rectangle ColumnKind::Rectangle
#define TARV_CR_KIND_Hist ColumnKind::Hist
#define TARV_CR_KIND_Timestamp ColumnKind::Timestamp

#define TARV_CR_KIND(k, m) TARV_CR_KIND_##k,
#define TARV_CR_MEMBER(k, m) TARV_CR_TYPE_##k m{};
#define TARV_CR_ENUM(k, m) e_##m,
#define TARV_CR_NAME(k, m) #m,
#define TARV_CR_PARAM(k, m) TARV_CR_PARAM_##k m,
#define TARV_CR_SET(k, m) set_##k(this->m, m);
#define TARV_CR_ACCESSORS(k, m)                                    \
  int set_##m(TARV_CR_PARAM_##k v) { return set_##k(this->m, v); } \
  TARV_CR_GET_##k get_##m() const { return this->m; }
#define TARV_CR_COPY(k, m) \
  if ((e = copy_##k(this->m, o.m))) return traceError(e, __FILE__, __LINE__);
#define TARV_CR_MOLD(k, m) \
  if ((e = mold_##k(row, i++, this->m))) return traceError(e, __FILE__, __LINE__);
#define TARV_CR_TOVALUE(k, m) catalog_record::toValue(v, i++, this->m);
#define TARV_CR_WRITE(k, m)               \
  o << '\t' << #m << ": ";                \
  catalog_record::writeValue(o, this->m); \
  o << '\n';
#define TARV_CR_SWAP(k, m) catalog_record::swapValue(this->m, o.m);
#define TARV_CR_INITNULL(k, m) catalog_record::initNull(this->m);
#define TARV_CR_RELEASE(k, m) catalog_record::release(this->m);
#define TARV_CR_SPARE(k, m) catalog_record::spare(spare, this->m);

// Class: the class name; Rel: the relation name; COLS: the column list;
// Image: a null-terminated array of the load image's text pieces.
#define TARV_CATALOG_RECORD(Class, Rel, COLS, Image)                                              \
  class Class : public BaseCatalogInfo {                                                          \
   public:                                                                                        \
    enum AttributeNumber { COLS(TARV_CR_ENUM) kNumAttrs };                                        \
    static constexpr const char* relName = Rel;                                                   \
    static constexpr const char* memberNames[] = {COLS(TARV_CR_NAME)};                            \
    static constexpr ColumnKind memberKinds[] = {COLS(TARV_CR_KIND)};                             \
                                                                                                  \
    Class() { setAttrSchema(); }                                                                  \
    Class(const Class& o) : Class() { copy(o); }                                                  \
    ~Class() override {                                                                           \
      attrSchema = nullptr;                                                                       \
      COLS(TARV_CR_RELEASE)                                                                       \
    }                                                                                             \
    Class& operator=(const Class& o) {                                                            \
      if (this != &o) copy(o);                                                                    \
      return *this;                                                                               \
    }                                                                                             \
                                                                                                  \
    int copy(const Class& o) {                                                                    \
      int e = 0;                                                                                  \
      COLS(TARV_CR_COPY)                                                                          \
      return e;                                                                                   \
    }                                                                                             \
    /* Trades every column and the set flag with o (growth moves records). */                     \
    void swapFields(Class& o) {                                                                   \
      COLS(TARV_CR_SWAP)                                                                          \
      std::swap(isSet, o.isSet);                                                                  \
    }                                                                                             \
    int set(COLS(TARV_CR_PARAM) catalog_record::SetEnd = {}) {                                    \
      COLS(TARV_CR_SET)                                                                           \
      isSet = true;                                                                               \
      return 0;                                                                                   \
    }                                                                                             \
    void InitNullFields(){COLS(TARV_CR_INITNULL)} COLS(TARV_CR_ACCESSORS) bool wasSet() const {   \
      return isSet;                                                                               \
    }                                                                                             \
                                                                                                  \
    static const CatalogRelation& table() {                                                       \
      static const CatalogRelation& r =                                                           \
          catalog_record::relationOf(Rel, kNumAttrs, memberNames, memberKinds);                   \
      return r;                                                                                   \
    }                                                                                             \
    const char* GetLoadImage(int i) override {                                                    \
      const char* const* img = Image;                                                             \
      for (int k = 0; k < i; ++k)                                                                 \
        if (img[k] == nullptr) return nullptr;                                                    \
      return img[i];                                                                              \
    }                                                                                             \
    const char* relname() const override { return Rel; }                                          \
    const char* attrname(int i) const override { return table().columns[i].name; }                \
    int numattr() const override { return kNumAttrs; }                                            \
    int setAdtPtrs(AdtPtrArray& v) override {                                                     \
      catalog_record::allocateValues(v, table(), attrSchema);                                     \
      return resetAdtPtrs(v);                                                                     \
    }                                                                                             \
    int resetAdtPtrs(AdtPtrArray& v) override {                                                   \
      unsigned i = 0;                                                                             \
      COLS(TARV_CR_TOVALUE)                                                                       \
      return 0;                                                                                   \
    }                                                                                             \
    void write(std::ostream& o) const override {                                                  \
      o << "Class " #Class "\n";                                                                  \
      COLS(TARV_CR_WRITE)                                                                         \
    }                                                                                             \
    bool IsGlobal() const override { return table().isGlobal; }                                   \
    int GetAttrTypeLength(int i) const override { return columnLength(table().columns[i].kind); } \
                                                                                                  \
   protected:                                                                                     \
    int setAttrSchema() override {                                                                \
      return catalog_record::attachSchema(table(), classSchema(), attrSchema);                    \
    }                                                                                             \
    int mold(const Tuple& t) override { return moldRow(MoldRow(t, kNumAttrs)); }                  \
                                                                                                  \
   public:                                                                                        \
    /* load, a text column's copy taking spare's buffer when it fits. */                          \
    int loadWith(const Tuple& t, TextSpare& spare) {                                              \
      return moldRow(MoldRow(t, kNumAttrs, &spare));                                              \
    }                                                                                             \
    /* Before the record goes: its first text member's buffer into spare. */                      \
    void spareText(TextSpare& spare) { COLS(TARV_CR_SPARE) }                                      \
                                                                                                  \
   private:                                                                                       \
    int moldRow(const MoldRow& row) {                                                             \
      int e = 0;                                                                                  \
      int i = 0;                                                                                  \
      COLS(TARV_CR_MOLD)                                                                          \
      return e;                                                                                   \
    }                                                                                             \
                                                                                                  \
   private:                                                                                       \
    static PredExpr*& classSchema() {                                                             \
      static PredExpr* s = nullptr;                                                               \
      return s;                                                                                   \
    }                                                                                             \
                                                                                                  \
   public:                                                                                        \
    COLS(TARV_CR_MEMBER)                                                                          \
  };
