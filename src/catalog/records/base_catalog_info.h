// BaseCatalogInfo: the base of every catalog record class, one generated
// class per stored catalog relation and view (catalog_record.h). A record
// holds one row in memory; the base turns it into a stored tuple
// (CreateTuple), gives the typed readers the generated mold uses, the copy
// and set operations behind the generated accessors, and the bootstrap
// loading of a relation's built-in rows into the catalog's files.
//
// A catalog tuple of n columns has the tuple layer's record form: a 4-byte
// count, the null bitmap, then one slot per column from the header size
// h = (bitmap bytes + 7) & ~3 (8 bytes up to 32 columns, 12 up to 64): a
// fixed-size value in its slot, a variable-length one (string, Int4 array,
// histogram) appended after the fixed part with its offset in a 4-byte slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <sstream>
#include <typeinfo>

#include "adt_info.h"
#include "integer_adt.h"
#include "pred_expr.h"
#include "records/int4_array.h"
#include "tuple.h"
#include "w_endian.h"

class AdtPtrArray;
class CatalogOps;
class DateAdt;
class HistAdt;
class RectangleAdt;
class TimestampAdt;

class BaseCatalogInfo {
 public:
  // In line: a record array makes and destroys a record for each lookup.
  BaseCatalogInfo() { ++count; }
  // Destroys attrSchema when it is still set: the generated classes clear
  // it first, since their schema is shared.
  virtual ~BaseCatalogInfo() {
    --count;
    if (_scratch != nullptr) [[unlikely]]
      dropScratch();
    delete[] attrSchema;
  }

  // Piece i of the relation's built-in rows, null after the last.
  virtual const char* GetLoadImage(int i);
  virtual const char* relname() const = 0;
  virtual const char* attrname(int i) const = 0;
  virtual int numattr() const = 0;
  // One value per column from the members; no value is null.
  virtual int setAdtPtrs(AdtPtrArray& values) = 0;
  // The members into values that an earlier setAdtPtrs of this record
  // made, without making them again.
  virtual int resetAdtPtrs(AdtPtrArray& values) { return setAdtPtrs(values); }
  virtual void write(std::ostream& out) const = 0;
  virtual bool IsGlobal() const = 0;
  virtual int GetAttrTypeLength(int i) const = 0;

  PredExpr* schema() const { return attrSchema; }
  // The layout of the protected setAttrSchema, for the generated classes'
  // shared schema.
  static int setAttrSchemaOf(int n, const AdtInfo::AttrType* types, PredExpr* schema) {
    return setAttrSchema(n, types, schema);
  }

  // The record as a stored tuple in t: 0, the error of setAdtPtrs,
  // tarvATTR_INVALID for a schema entry that is no attribute reference,
  // tarvFAIL_NOTNULLCONST for a null value, or the tuple writer's error.
  int CreateTuple(Tuple& t);
  // The fixed part of the relation's tuples, from the declared lengths.
  int fixedLen() const;
  // The record molded from t: what mold returns.
  int load(const Tuple& t) { return mold(t); }

  // A text buffer of a record gone, kept by its owner for the text of a
  // record molded later, so that a refill allocates nothing: room bytes
  // (at least 1) at text, or no buffer. Its owner frees it.
  struct TextSpare {
    char* text = nullptr;
    size_t room = 0;
    TextSpare() = default;
    TextSpare(const TextSpare&) = delete;
    TextSpare& operator=(const TextSpare&) = delete;
    ~TextSpare() { delete[] text; }
    // Takes over m, a text member about to be destroyed, when no buffer is
    // kept yet; m is left null.
    void keep(char*& m) {
      if (text != nullptr || m == nullptr) return;
      room = std::strlen(m) + 1;
      text = m;
      m = nullptr;
    }
    // The buffer, given away, when it holds n bytes; else null.
    char* take(size_t n) {
      if (text == nullptr || room < n) return nullptr;
      char* b = text;
      text = nullptr;
      room = 0;
      return b;
    }
  };

  // One projection line per column a of from..to: " NAME attribute NAME
  // relation $1".
  void setProjStr(std::ostringstream& s, int from, int to) const;
  void setProjStr(std::ostringstream& s, int a) const { setProjStr(s, a, a); }

  // New values the caller owns: an Int4 array of a copy of the n integers
  // (the empty array for n = 0), a date of day 0, an empty string.
  static Int4OneDArray* InitInt4OneDArray(int n, const int* values);
  static DateAdt* InitDate();
  static char* InitChar();

  // The number of live records of all classes.
  static int liveCount() { return count; }

  // Bootstrap loading of the relation into the catalog's files; each
  // returns 0 or an internal error number, recorded.
  // The system catalog's file of this relation, filled from the load image
  // through a private temporary file (created in tempDir(), removed on
  // every path).
  int InitLoad(CatalogOps& ops);
  // The system catalog's file of rec's relation, created and, when path is
  // not null, loaded from that load file.
  static int systemInitLoad(BaseCatalogInfo& rec, CatalogOps& ops, const char* path);
  // Database db's file of rec's relation: a copy of the system catalog's
  // rows, or, for a global relation, the name bound to its store.
  static int dbInitLoad(BaseCatalogInfo& rec, CatalogOps& ops, const char* db);
  // Where InitLoad makes its private directory: TMPDIR, else "/tmp".
  // Tests point it elsewhere; null restores the default.
  static void setTempDir(const char* dir);
  static const char* tempDir();

 protected:
  // Makes attrSchema the relation's schema, building it on first use.
  virtual int setAttrSchema() = 0;
  // Every member from t; 0 or the first failing column's error.
  virtual int mold(const Tuple& t);

  // Makes the first n entries of schema the attribute references of the
  // catalog layout for the n column types.
  static int setAttrSchema(int n, const AdtInfo::AttrType* types, PredExpr* schema);

  // Typed readers: column i of t into the member; on failure the member
  // keeps its value and the error is returned with a trace.
  int mold_Integer(const Tuple& t, int i, int& out);
  int mold_Real(const Tuple& t, int i, double& out);
  int mold_Bool(const Tuple& t, int i, bool& out);
  int mold_String(const Tuple& t, int i, char*& out);
  int mold_Date(const Tuple& t, int i, DateAdt*& out);
  int mold_OneDArrayInt4(const Tuple& t, int i, Int4OneDArray*& out);
  int mold_Rectangle(const Tuple& t, int i, RectangleAdt& out);
  int mold_Hist(const Tuple& t, int i, HistAdt& out);
  int mold_Timestamp(const Tuple& t, int i, TimestampAdt& out);

  // One row being molded by a generated class, column by column: the
  // record's header is read once for all its columns. columns is the
  // class's column count (the readers below take i < columns as given).
  struct MoldRow {
    MoldRow(const Tuple& row, int n, TextSpare* s = nullptr)
        : t(row), columns(n), whole(row.header(count, first)), spare(s) {}
    const Tuple& t;
    const int columns;
    uint32_t count = 0, first = 0;
    // Whether the header could be read; else every column is evaluated.
    const bool whole;
    // Where a text column may take its copy's buffer from, when not null.
    TextSpare* spare;
  };
  // The readers of a row: the same answers, errors and schema values as
  // those of a tuple. INT and STRING columns are found with the row's
  // header; the other kinds go through the tuple's readers.
  // In line, as a record's mold reads column after column: the common case
  // of a stored four-byte slot, as the tuple's reader above takes it.
  int mold_Integer(const MoldRow& r, int i, int& out) {
    if (r.whole && attrSchema != nullptr && i >= 0 && i < r.columns) [[likely]] {
      PredExpr& e = attrSchema[i];
      baseAdt* v = e.getValue();
      const AttrPredExpr* a = e.attr();
      // A fixed slot of four bytes at a non-negative offset: a well-formed
      // locator other than the object id.
      if (e.isAttribute() && v != nullptr && a != nullptr && a->leftFlag() && !a->chase() &&
          a->size() == 4 && a->offset() >= 0 && &typeid(*v) == &typeid(Int4Adt)) [[likely]] {
        const unsigned char* at = nullptr;
        int len = 0;
        if (r.t.locateIn(r.count, r.first, *a, at, len) == Tuple::Stored::found) [[likely]] {
          auto* n = static_cast<Int4Adt*>(v);
          n->setNullFlag(false);
          (void)n->setIntVal(static_cast<int32_t>(w_be::load32(at)));
          out = n->getIntVal();
          return 0;
        }
      }
    }
    return mold_Integer(r.t, i, out);
  }
  int mold_String(const MoldRow& r, int i, char*& out);
  int mold_Real(const MoldRow& r, int i, double& out) { return mold_Real(r.t, i, out); }
  int mold_Bool(const MoldRow& r, int i, bool& out) { return mold_Bool(r.t, i, out); }
  int mold_Date(const MoldRow& r, int i, DateAdt*& out) { return mold_Date(r.t, i, out); }
  int mold_OneDArrayInt4(const MoldRow& r, int i, Int4OneDArray*& out) {
    return mold_OneDArrayInt4(r.t, i, out);
  }
  int mold_Rectangle(const MoldRow& r, int i, RectangleAdt& out) {
    return mold_Rectangle(r.t, i, out);
  }
  int mold_Hist(const MoldRow& r, int i, HistAdt& out) { return mold_Hist(r.t, i, out); }
  int mold_Timestamp(const MoldRow& r, int i, TimestampAdt& out) {
    return mold_Timestamp(r.t, i, out);
  }

 public:
  // Copy and set operations of the generated accessors. A string is
  // duplicated (null stays null); copy_OneDArrayInt4 duplicates, while
  // set_OneDArrayInt4 takes the array over; set_Date reads a text.
  static int copy_Integer(int& m, int v) { return m = v, 0; }
  static int set_Integer(int& m, int v) { return m = v, 0; }
  static int copy_Real(double& m, double v) { return m = v, 0; }
  static int set_Real(double& m, double v) { return m = v, 0; }
  static int copy_Bool(bool& m, bool v) { return m = v, 0; }
  static int set_Bool(bool& m, bool v) { return m = v, 0; }
  static int copy_String(char*& m, const char* v);
  static int set_String(char*& m, const char* v) { return copy_String(m, v); }
  static int copy_OneDArrayInt4(Int4OneDArray*& m, const Int4OneDArray* v);
  static int set_OneDArrayInt4(Int4OneDArray*& m, Int4OneDArray* v);
  static int copy_Date(DateAdt*& m, const DateAdt* v);
  // A text the reader refuses returns its error; the record keeps the new
  // date object.
  static int set_Date(DateAdt*& m, const char* text);
  static int copy_Timestamp(TimestampAdt& m, const TimestampAdt& v);
  static int set_Timestamp(TimestampAdt& m, const TimestampAdt& v) { return copy_Timestamp(m, v); }
  static int copy_Hist(HistAdt& m, const HistAdt& v);
  static int set_Hist(HistAdt& m, const HistAdt& v) { return copy_Hist(m, v); }
  static int copy_Rectangle(RectangleAdt& m, const RectangleAdt& v);
  static int set_Rectangle(RectangleAdt& m, const RectangleAdt& v) { return copy_Rectangle(m, v); }

 protected:
  bool isSet = false;
  PredExpr* attrSchema = nullptr;

 private:
  // Evaluates schema entry i against t (a trace on failure).
  int evalColumn(const Tuple& t, int i);

  BaseCatalogInfo(const BaseCatalogInfo&) {}
  BaseCatalogInfo& operator=(const BaseCatalogInfo&) { return *this; }

  static int count;
  // What CreateTuple keeps between calls: the values and layouts of this
  // record, made on the first call; owned, freed with the record.
  struct TupleScratch;
  TupleScratch* _scratch = nullptr;
  // Frees _scratch.
  void dropScratch();
};
