// The working steps of the insert, update, delete and delete-by-record-id
// operators, run in the calling thread on one stored file and the index
// stores of its attributes. The operators of the same names wrap them for
// plans; the catalog calls them directly. Nothing here begins, commits or
// aborts a transaction.
//
// An index entry is the attribute's key (its AdtKey bytes; for a spatial
// attribute the value's box in an R-tree; for a text one entry per word
// key, the 4-byte hash of each distinct stem) with the record's id as
// element, in its 16-byte stored form (rid_element.h). A null has none.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base_adt.h"
#include "file_in_stream.h"
#include "session/attr_rec.h"
#include "session/catalog.h"
#include "tuple.h"
#include "tuple_processor.h"

namespace dml {

// Whether an index over keyType keeps each value whole in its keys. A
// STRING keeps only its first bytes, so a B+-tree cannot tell two long
// values apart: a unique index over one is made as a plain B+-tree, and
// indexEntry refuses a value another row holds whole.
bool keysAreWhole(const AdtInfo::AttrType& keyType);

// The check indexEntry makes before it enters a value under a unique index
// of prefixes: eDUPLICATE (3) when a row other than self holds attribute a
// of t whole. It locks the key value EX for the transaction first, so a
// second transaction checking the same value waits for this one to end.
int refuseHeldValue(const stid_t& index, const AttrRec& a, const Tuple& t, const rid_t& self);
// Locks value v's key of a unique index EX for the transaction, the lock
// refuseHeldValue takes: a second transaction locking the same value, or
// entering it, waits until this one ends.
int lockValue(const stid_t& index, const baseAdt& v);

// Runs changes so that a failure part-way leaves none of them: the
// transaction goes back to a save point taken before the first. 0 or the
// changes' error.
int allOrNone(const std::function<int()>& changes);

// Adds (insert) or removes the entry of attribute a of tuple t under rid in
// index; 0, 3 for a failing call (also the storage manager's duplicate
// error for a unique index whose value another row holds), or the value's
// error.
int indexEntry(bool insert, const stid_t& index, const AttrRec& a, const Tuple& t,
               const rid_t& rid);
// The same for a value of attribute a already at hand (v is not changed
// but a text's word keys are computed in it).
int valueEntry(bool insert, const stid_t& index, const AttrRec& a, baseAdt& v, const rid_t& rid);

// Removes t's entries (record rid) from the index of every indexed
// attribute (indexStores[i]) and destroys the chunk records of its large
// values held outside the tuple; the record itself stays. A null attribute
// has neither entries nor data. Each attribute is done whole before the
// next: a failure leaves the earlier ones done. 0, 3 for a failing call, or
// the value's error.
int deleteIdxAssocs(int n, const AttrRec* attributes, const stid_t* indexStores, const Tuple& t,
                    const rid_t& rid);

// deleteIdxAssocs, then the record destroyed: 0 or the first error. A row
// made again in another form (dropLarge false) keeps its large values'
// records, which the new form still names; only its index entries go.
int deleteTuple(int n, const AttrRec* attributes, const stid_t* indexStores, const Tuple& t,
                const rid_t& rid, bool dropLarge = true);

// Reads record rid into t (its bytes copied into t's own buffer); 0 or the
// pin's error.
int readRecord(const rid_t& rid, Tuple& t);

// Record rid of file, holding before, given the form after: written in
// place when both have one length, with only the index entries whose key
// changed replaced; otherwise destroyed with its entries and stored again
// (a new record id) with all of them. 0 or the first error, the change
// then partly done.
int replaceRecord(const rid_t& rid, const Tuple& before, const Tuple& after, const stid_t& file,
                  int n, const AttrRec* attributes, const stid_t* indexStores);

// The catalog's own callers build these steps on their stack; the operators
// of the same names wrap them for plans.
class BaseUpdate {
 public:
  virtual ~BaseUpdate() = default;
};

class Insert : public BaseUpdate {
 public:
  // Builds the tuple of the n values in the attributes' layout and stores
  // it with its index entries (attributes whose idx.type is not NoIndex,
  // into indexStores[i]). Where largeStores[i] is a LargeStoresAdt (null
  // for the catalog's columns, which hold no such value), the non-null
  // array value i is first made again in those stores with records of its
  // own: a chunked one copied (COPY; a SETVAL result borrows its source's
  // chunks), any other through the second load phase (an external one read
  // from its data file beneath the data root), coerced to the attribute's
  // parameters when its type has them. values[i] is then replaced by the
  // new value and the literal deleted; on a failure the literal stays for
  // the caller to free. 0 or the first error.
  int execute(stid_t file, int n, const AttrRec* attributes, const stid_t* indexStores,
              baseAdt** values, int fixedLength, const baseAdt* const* largeStores);
  // The stored tuple's length after a successful execute.
  uint32_t storedLength() const { return _length; }

 private:
  uint32_t _length = 0;
};

}  // namespace dml

// Stores t as a new record of file and enters its keys; 0 or the first error.
int insertTuple(const stid_t& file, int n, const AttrRec* attributes, const stid_t* indexStores,
                const Tuple& t, rid_t* made = nullptr);

namespace dml {

class Update : public BaseUpdate {
 public:
  // Every tuple of stream for which the processor's predicate is true gets
  // the values of the processor's target list (each expression named after
  // the attribute it sets). All new tuples are computed before the first is
  // written, so a failing assignment changes no row, and a moved record is
  // never met twice by the scan. The changed attributes' index entries are
  // replaced. A failure while the rows are written (an index that refuses
  // a new key, for one) leaves none of them changed. Closes the stream.
  int update(FileInputStream& stream, int n, const AttrRec* attributes, const stid_t* indexStores,
             int fixedLength, TupleProcessor& processor);
  int updated() const { return _updated; }

 private:
  struct Change {
    rid_t rid;
    std::unique_ptr<Tuple> before;
    std::unique_ptr<Tuple> after;
  };
  int applyChanges(std::vector<Change>& changes, const stid_t& file, int n,
                   const AttrRec* attributes, const stid_t* indexStores);

  int _updated = 0;
};

class Delete : public BaseUpdate {
 public:
  // Every tuple of stream for which the processor's predicate is true is
  // destroyed with its index entries; the counts go to statistics (as
  // negative numbers). The victims are collected first and destroyed after
  // the scan; a failure part-way destroys none and leaves statistics as
  // they were. Closes the stream.
  int execute(FileInputStream& stream, int n, const AttrRec* attributes, const stid_t* indexStores,
              TupleProcessor& processor, Statistics& statistics);
};

// The rows a statement deletes, noted one by one and removed together: the
// entries of each B+-tree index in that index's key order, each index
// reached once, then each row's R-tree entries and large values' records
// (rows with such attributes are read again) and the record itself.
class RowRemoval {
 public:
  RowRemoval(int n, const AttrRec* attributes, const stid_t* indexStores);
  // Notes row t (record rid) with its B+-tree entries; 0 or the value's
  // error.
  int add(const rid_t& rid, const Tuple& t);
  // Removes every row noted; the counts go to statistics (as negative
  // numbers). 0 or the first error, with part of the rows removed: the
  // caller's save point takes them back.
  int apply(Statistics& statistics);

 private:
  struct Entries {
    std::vector<std::string> keys;
    std::vector<unsigned char> elements;  // 16 bytes each
  };
  struct Row {
    rid_t rid;
    uint32_t length;
  };
  int dropRest(const Tuple& t, const rid_t& rid);

  int _n;
  const AttrRec* _attributes;
  const stid_t* _indexStores;
  bool _eachRow = false;
  std::vector<Entries> _entries;
  std::vector<std::unique_ptr<baseAdt>> _values;  // each indexed attribute's reader
  std::vector<Row> _rows;
};

class DeleteRid : public BaseUpdate {
 public:
  // Destroys record rid with its index entries.
  int execute(rid_t& rid, int n, const AttrRec* attributes, const stid_t* indexStores,
              Statistics& statistics);
};

}  // namespace dml
