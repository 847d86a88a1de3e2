// CatalogOps: the catalog's storage work on the catalog volume. Every
// catalog relation and index of every database is a store named in the
// catalog's root index, a unique B+-tree whose store id is the class's one
// piece of shared state. The operations run in the calling thread's
// transaction and begin, commit or abort none.
//
// Root index entry (key type "b*1000"):
//
//   part    bytes   content
//   key     1-1000  the file name, "<database>.<relation or index>", no NUL
//   value   8       the store id, big-endian: volume (u16), 0 (u16),
//                   store number (u32)
//
// The root index is itself entered in the catalog volume's own root index
// (store 2) under the key "_TarvIdx_-1" with the same 8-byte value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adt_info.h"
#include "placement.h"
#include "session/attr_rec.h"
#include "vid_t.h"

class BaseCatalogArray;
class Catalog;
class PredTreeNode;
class ProjList;
class Tuple;
struct ExtentRec;
class BaseCatalogInfo;
class CommSystem;
class Endpoint;
class IndexedFileStreamUnpin;
class InputStream;
class OutputStream;
class baseAdt;

// The name of the system catalog's database.
extern const char* const GlobalCatName;
// The catalog volume, set by the coordinator before the catalog is
// mounted.
extern vid_t VOLIDCAT;

// What the catalog storage needs of the session's catalog: the current
// database and a relation's attributes in attribute-number order, each with
// its index description. With the session's catalog facade the storage
// walks them with the attribute iterator over it; without one (the boot of
// the system catalog, tests of the storage alone) attributes() answers over
// the relation table.
class CatalogSession {
 public:
  virtual ~CatalogSession() = default;
  virtual const char* name() const = 0;
  // 0 and the attributes, or an internal error number (recorded).
  virtual int attributes(const char* relation, std::vector<AttrRec>& out) = 0;
  // The facade whose attribute walk the storage uses; null for none.
  virtual Catalog* facade() const { return nullptr; }
};

class CatalogOps {
 public:
  explicit CatalogOps(CatalogSession* session = nullptr);
  ~CatalogOps();
  // A copy shares the session and the communication system, never the
  // lookup stream: each object keeps its own.
  CatalogOps(const CatalogOps& o);
  CatalogOps& operator=(const CatalogOps& o);

  // Creates (create) or finds the root index on VOLIDCAT and keeps its id.
  // Reports nothing: a failure is recorded in the thread's error state and
  // leaves the root index unset, so the operations that follow fail.
  static void init(bool create);
  static stid_t& GetRootIndex() { return rootIndex; }
  // The registration key of the catalog volume's root index.
  static constexpr const char* kRootKey = "_TarvIdx_-1";
  // The name database db's catalog relation or index rel is entered under.
  static std::string fileName(const char* db, const char* rel) { return std::string(db) + "." + rel; }

  // Each returns 0 or an internal error number, recorded: 21 for a name not
  // entered, 3 for a failing storage-manager call, 10 for an entry whose
  // value is not an 8-byte store id.
  // A new regular file on the catalog volume, entered under name.
  int createFile(const char* name, stid_t& fid);
  int fnameToFid(const char* name, stid_t& fid);
  // The same for a name of length bytes (its terminating zero after them).
  int fnameToFid(const char* name, size_t length, stid_t& fid);
  // Binds name to fid; the store it named before is destroyed.
  int changeFidForFname(const char* name, stid_t fid);
  // Removes the name; the store stays.
  int removeAssociation(const char* name);

  // Appends the tuples of the fileCount load files to the relation file of
  // record's relation in database (created when not yet entered), then
  // makes its store regular.
  int loadFile(const char* database, BaseCatalogInfo& record, int fileCount, const char** files);

  // An empty index store (an R-tree when spatial, else a B+-tree keyed on
  // keyType, unique when unique), entered under name.
  int createIndex(const char* name, bool spatial, const AdtInfo::AttrType& keyType, bool unique);
  // The indexes of the session's current database on relation, built from
  // one scan of its rows; with shareGlobal, the names bound to the system
  // catalog's index stores instead.
  int BuildIndices(const char* relation, bool shareGlobal);
  // Destroys the store named name (a record file, a B+-tree or an R-tree)
  // and removes the name.
  int removeFile(const char* name, bool isIndex, bool spatial);

  // Scans and lookups. Each replaces the array's contents by the rows
  // found, in file order for a scan and index order for a lookup; on a
  // failure the array keeps the rows added before it.
  // The rows of record's relation in database whose attribute compares true
  // with value under op; every row for op _noop (attribute and value then
  // unused). 21 for a relation not entered, the array then empty.
  int fillCache(BaseCatalogArray& array, BaseCatalogInfo& record, const char* database,
                int attribute, AdtInfo::Operators op, const baseAdt* value);
  // The same rows handed to visit one at a time, in file order, without a
  // record molded or kept; a nonzero return of visit ends the scan with it.
  int scanRows(BaseCatalogInfo& record, const char* database, int attribute, AdtInfo::Operators op,
               const baseAdt* value, const std::function<int(Tuple&)>& visit);
  // The records the B+-tree index indexName of the session's current
  // database finds for op and value; attribute is the indexed attribute of
  // the array's record class. Read inside a quark: its read locks are
  // released and no page stays pinned when it returns. A key kept only as a
  // prefix (a long STRING) is checked against the row's whole value, so only
  // matching rows are returned. 21 for an index not entered, the array then
  // untouched.
  int IndexSelect(const char* indexName, BaseCatalogArray& array, int attribute,
                  AdtInfo::Operators op, const baseAdt& value);
  // How many IndexSelect calls the process has made (what the benchmarks
  // weigh a statement's catalog reads by).
  static uint64_t indexLookups();
  // Reads nothing and changes nothing; 0.
  int select(BaseCatalogArray& array, BaseCatalogInfo& record, const char* database,
             std::istream& predicate);

  // Row changes, through the working steps of the insert, update, delete and
  // delete-by-record-id operators. Nothing done before a failure is undone:
  // the caller aborts the transaction.
  // The record as a new row of its relation in database, with its index
  // entries.
  int insert(BaseCatalogInfo& record, const char* database);
  // The assignments (an update target list) applied to every row that
  // satisfies the predicate (both in the plans' notation over "$1", the
  // record's relation). An assignment list that does not read, or one that
  // fails on a row, changes no row.
  int update(BaseCatalogInfo& record, const char* database, std::istream& predicate,
             std::istream& assignments);
  // Every row that satisfies the predicate, with its index entries.
  int remove(BaseCatalogInfo& record, const char* database, std::istream& predicate);
  // Every record of the array's relation that the index finds for op and
  // value (a prefix key checked against the whole value); the array is
  // emptied. 21 for an index not entered, the array then untouched.
  int IndexRemove(const char* indexName, BaseCatalogArray& array, int attribute,
                  AdtInfo::Operators op, const baseAdt& value);
  // IndexRemove, then the record inserted as a new row, in one step: the
  // one row the index finds is given the record's values where it lies
  // (only the index entries whose key changes replaced) when the new row
  // has the stored one's length. 21 for an index not entered.
  int IndexReplace(const char* indexName, BaseCatalogArray& array, int attribute,
                   AdtInfo::Operators op, const baseAdt& value, BaseCatalogInfo& record);
  // Locks value's key of the unique index EX for the transaction, as an
  // insert of the value under it does (dml::lockValue). 21 for an index not
  // entered.
  int lockIndexValue(const char* indexName, const baseAdt& value);
  // Writes the given values of record's columns into the one row the index
  // finds for op and value, where it lies, leaving its other bytes as
  // stored: a row's counts changed without building the whole row again.
  // rewritten is false, and nothing changed, when the index finds another
  // number of rows, a column is indexed, not of the value's type or of
  // variable length, or the row's length would change: the caller rewrites
  // the row whole (IndexReplace).
  struct ColumnValue {
    int column;
    baseAdt* value;
  };
  int IndexRewriteColumns(const char* indexName, BaseCatalogArray& array, int attribute,
                          AdtInfo::Operators op, const baseAdt& value, BaseCatalogInfo& record,
                          const ColumnValue* columns, int count, bool& rewritten);

  CatalogSession* session() const { return _session; }
  // The communication system network output streams are made on; null (the
  // default) takes the process's.
  void useCommSystem(CommSystem* cs) { _cs = cs; }

 private:
  // A sequential file input stream on relation of database, owned by the
  // caller; 21 when not entered.
  int setInStream(InputStream*& stream, const char* relation, const char* database);
  // The update (isUpdate, proj the target list) or deletion of the rows of
  // record's relation that pred (taken over) holds for.
  int changeRows(BaseCatalogInfo& record, const char* database, ExtentRec& rel,
                 std::unique_ptr<PredTreeNode>& pred, const ProjList& proj, bool isUpdate);
  // An appending file stream on the catalog file name (DISK_FILE), created
  // when the name is not entered yet; the caller owns it. Of the network
  // form, more than one consumer hands out nothing and returns 0; otherwise
  // a network output stream with id 0, opened to *endpoint with its opening
  // page sent. A stream that cannot be opened (no endpoint, no
  // communication system) is an error and out stays null.
  int setOutStream(OutputStream*& out, tarv_op_t::file_type_t type, const char* name, int consumers,
                   const Endpoint* endpoint);
  // The catalog's attribute records of record's relation and, for each
  // indexed one, the store of its index in database.
  int fillAttrInfo(std::vector<AttrRec>& attrs, std::vector<stid_t>& indexStores,
                   BaseCatalogInfo& record, const char* database);
  // The attribute records of fillAttrInfo: found points at the kept ones,
  // or at fresh when they may not be kept.
  int catalogAttrs(BaseCatalogInfo& record, const char* database,
                   const std::vector<AttrRec>*& found, std::vector<AttrRec>& fresh);
  // The session's attribute records of relation in attribute order: the
  // facade's attribute walk, or the session's own answer without a facade.
  int attributesOf(const char* relation, std::vector<AttrRec>& out);
  friend class CatalogOpsTestAccess;

  static stid_t rootIndex;
  CatalogSession* _session;
  CommSystem* _cs = nullptr;
  // The stream of IndexSelect, kept from one lookup to the next (made once,
  // its buffer and record pin reused); null before the first. Closed, with
  // no scan and nothing pinned, whenever no lookup runs; one that finds it
  // in use (a lookup waiting for a lock meanwhile) makes its own.
  std::unique_ptr<IndexedFileStreamUnpin> _lookupStream;
  // The attribute records of the catalog's own relations (whose layout no
  // statement changes), by database and relation, kept from the first
  // whole answer of fillAttrInfo on.
  std::map<std::string, std::vector<AttrRec>> _catalogAttrs;
  bool _lookupStreamInUse = false;
  // IndexSelect's rare steps: the store of an index whose full name does
  // not fit kShortName bytes, and the kept stream's first making.
  static constexpr size_t kShortName = 128;
  [[gnu::cold]] int longIndexStore(const char* database, const char* indexName, stid_t& index);
  [[gnu::cold]] void makeLookupStream();
};

// For debugging: prints "name: s(vol.store)" (s(0.0) when not entered).
int FindAssoc(const char* name);
