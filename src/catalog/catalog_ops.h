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

#include <cstdint>
#include <vector>

#include "adt_info.h"
#include "placement.h"
#include "session/attr_rec.h"
#include "vid_t.h"

class BaseCatalogInfo;
class CommSystem;
class Endpoint;
class OutputStream;

// The name of the system catalog's database.
extern const char* const GlobalCatName;
// The catalog volume, set by the coordinator before the catalog is
// mounted.
extern vid_t VOLIDCAT;

// What the catalog storage needs of the session's catalog: the current
// database and a relation's attributes in attribute-number order, each with
// its index description. The session's catalog facade answers it; until it
// exists, tests and benchmarks give a fake over the relation table.
class CatalogSession {
 public:
  virtual ~CatalogSession() = default;
  virtual const char* name() const = 0;
  // 0 and the attributes, or an internal error number (recorded).
  virtual int attributes(const char* relation, std::vector<AttrRec>& out) = 0;
};

class CatalogOps {
 public:
  explicit CatalogOps(CatalogSession* session = nullptr) : _session(session) {}

  // Creates (create) or finds the root index on VOLIDCAT and keeps its id.
  // Reports nothing: a failure is recorded in the thread's error state and
  // leaves the root index unset, so the operations that follow fail.
  static void init(bool create);
  static stid_t& GetRootIndex() { return rootIndex; }
  // The registration key of the catalog volume's root index.
  static constexpr const char* kRootKey = "_TarvIdx_-1";

  // Each returns 0 or an internal error number, recorded: 21 for a name not
  // entered, 3 for a failing storage-manager call, 10 for an entry whose
  // value is not an 8-byte store id.
  // A new regular file on the catalog volume, entered under name.
  int createFile(const char* name, stid_t& fid);
  int fnameToFid(const char* name, stid_t& fid);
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

  CatalogSession* session() const { return _session; }
  // The communication system network output streams are made on; null (the
  // default) takes the process's.
  void useCommSystem(CommSystem* cs) { _cs = cs; }

 private:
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
  friend class CatalogOpsTestAccess;

  static stid_t rootIndex;
  CatalogSession* _session;
  CommSystem* _cs = nullptr;
};

// For debugging: prints "name: s(vol.store)" (s(0.0) when not entered).
int FindAssoc(const char* name);
