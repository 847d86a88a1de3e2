// BaseUpdate, the base of the operators that change a stored relation: one
// instance on every disk that holds a part of the relation, no output
// relation of its own, and the record routines that remove one stored tuple
// with its index entries and large values (the catalog's steps, shared).
//
// The attribute block of their messages (Valise items, 4-byte big-endian):
//
//   attribute count   int      the relation's attributes, in their order
//   per attribute     AttrRec  (attr_rec.h), then, for an indexed one, its
//                              index's name (string)
#pragma once

#include <vector>

#include "framework/real_operator.h"
#include "session/attr_rec.h"

struct ExtentRec;
struct StoreName;
struct TV_Oid;

// The attribute block as a data server rebuilt it: indexes[i] is the store
// of attribute i's index on this disk, stid_t::null for an unindexed one.
struct AttrBlock {
  std::vector<AttrRec> attrs;
  std::vector<stid_t> indexes;
  int count() const { return static_cast<int>(attrs.size()); }
};

// Where an in-place update notes the tuples it must make again after its
// scan: record i of ridFile (its header the old record's 16-byte id, no
// body) and record i of tupleFile (the new tuple) belong together. Both
// null until the first such tuple; both temporary files of this disk.
struct delayed_store_t {
  stid_t ridFile = stid_t::null;
  stid_t tupleFile = stid_t::null;
};

class BaseUpdate : public RealOperator {
 public:
  // One instance on each disk over which the relation named outputName is
  // partitioned. 0 or the catalog's error, with a trace.
  int placementRequirement(bool& fixed, Placement& p) const override;
  // The output split is IN_PLACE: the relation is changed where it lies.
  int determineOutputSplit() override;
  // The one instance of a change by object id, on the node and disk the id
  // names: 79 for a node the cluster lacks, 83 for a disk the node lacks,
  // 21 (tarvFILE_NOT_FOUND) for a disk without a part of the relation named
  // outputName, nothing changed (Placement::initOneDiskOf). Without the
  // session's catalog the relation's disks are not known here: the disk is
  // only checked against the cluster, and its data server refuses an id
  // that names no record of the relation there.
  int placeOnObjectDisk(const TV_Oid& id, Placement& p) const;
  bool requiresOutputToDisk() const override { return false; }
  // No output relation: name is left as it is.
  bool producedOutput(char_array_t&) const override { return false; }

  // Removes t (record rid) from every index of the relation and destroys
  // the records of its large values; the record stays. A null attribute
  // has neither. 0 or the first error, with a trace.
  static int deleteIdxAssocs(int n, const AttrRec* attrs, const stid_t* indexes, const Tuple& t,
                             const rid_t& rid);
  // deleteIdxAssocs, then the record destroyed (3 when it cannot be). A
  // tuple made again in another form (dropLarge false) keeps its large
  // values' records, which its new form names.
  static int deleteTuple(int n, const AttrRec* attrs, const stid_t* indexes, const Tuple& t,
                         const rid_t& rid, bool dropLarge = true);

  // Gives tuple t (record rid, as the caller's stream copied it) the
  // values[i] of attributes assigned[i] (k of them, ascending): fixed-size
  // values overwritten where they lie, the variable-length part rewritten
  // from the first assigned variable-length value on, the null bits set or
  // cleared, the assigned attributes' index entries moved (a text's word
  // keys, a spatial box, any other's key). A record that must grow and
  // cannot on its page is left as it is and noted in delayed instead. An
  // assigned large value's old records are dropped, when the record is
  // changed where it lies, only for the values own[i] says have records of
  // their own (copied into the relation's stores): a SETVAL result may
  // borrow its source's, and a tuple made again keeps its old records. growth gains the change
  // of the record's length. The values are turned into their stored forms. 0 or the first error,
  // with a trace; what was done before a failure stays for the transaction.
  static int updateTuple(int n, const AttrRec* attrs, int fixedObjLen, const stid_t* indexes, int k,
                         const int* assigned, baseAdt** values, Tuple& t, const rid_t& rid,
                         int& growth, delayed_store_t& delayed, const bool* own = nullptr);
  // After the scan: every tuple noted in delayed taken out of relFile with
  // its index entries (its large values' records stay), then every new
  // tuple stored in relFile with its entries, both in the order noted; the
  // two files destroyed. 0 or the first error, with a trace.
  static int processDelayedRecs(const stid_t& relFile, int n, const AttrRec* attrs,
                                const stid_t* indexes, delayed_store_t& delayed);

  // Before a change reads anything: the stores of indexes (n of them, null
  // for an unindexed attribute), in ascending order, then file (unless
  // null) locked UD to the transaction's end. A change reads its rows in
  // the mode it will change them: two changes of one relation then queue
  // behind one another, where two readers each converting to a writer
  // would deadlock. Every change takes them in this order (the file after
  // the indexes), so that no two changes hold them crosswise. 0, or 3
  // with the storage manager's error (a deadlock among them).
  static int lockForChange(const stid_t& file, int n, const stid_t* indexes);

  // On the coordinator: the block of relation from the session's catalog,
  // read whole before anything is written. 13 without a catalog, 10 when
  // the relation's attribute count and its attributes disagree.
  static int packAttrBlock(Valise& v, const char_array_t& relation, const ExtentRec& rel);
  // The attributes of relation in their order, read whole: 13 without a
  // catalog, 10 when they are not rel's attribute count.
  static int attributesOf(const char_array_t& relation, const ExtentRec& rel,
                          std::vector<AttrRec>& attrs);
  // On a data server: the block, each index found under "<db>.<index>" on
  // this disk (21 when it is not there). 45 for a count beyond the message.
  static int unpackAttrBlock(Valise& v, const char* db, AttrBlock& block);
  // An index name of the message found as "<db>.<index>" on this disk (21
  // when it is not there, 45 for a name that does not read).
  static int unpackIndexStore(Valise& v, const char* db, stid_t& store);

  // The opcode, the session's database name and the relation (outputName),
  // the statistics entry named after it; the catalog is open.
  void packHead(Valise& v);
  // What packHead wrote, after the opcode, on a data server: the database
  // name into db and the relation's store on this disk (21 when it is not
  // there), full its stored name.
  static int relationHere(Valise& v, char_array_t& db, StoreName& full, stid_t& store);

  // The relation changed, for the operators whose own name is another
  // relation; empty otherwise.
  char_array_t targetRelation;
};
