// The catalog's names, files and indexes on the catalog volume.
#include "storage/catalog_ops.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "caches/catalog_cache.h"
#include "error.h"
#include "file_in_stream.h"
#include "file_out_stream.h"
#include "interface/sm.h"
#include "net_stream.h"
#include "pcomm.h"
#include "records/base_catalog_info.h"
#include "records/catalog_tables.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "storage/build_index.h"
#include "storage/dml_steps.h"
#include "storage/load_file.h"
#include "storage/root_names.h"
#include "storage/sm_failed.h"
#include "vec_t.h"
#include "w_endian.h"

// Keeps the catalog's name-to-store map in one root index and builds file loading and index
// creation on top of it. The helpers lookup, enter and unenter read and change single entries, and
// the CatalogOps methods combine them with storage-manager calls that make or destroy the stores
// themselves. init has to succeed first, because the other operations reach stores through the
// static rootIndex it sets. Creation makes the store, then enters its name, and destroys the store
// again if the name is refused. fnameToFid asks the names kept by RootNames before it reads the
// tree, so enter and unenter announce a change to RootNames before they make it.
const char* const GlobalCatName = "GLOBAL";
vid_t VOLIDCAT;
stid_t CatalogOps::rootIndex;

using catalog_storage::smFailed;

namespace {

// This is the size of stored entries, not just of a buffer: lookup reports an entry of another
// length as corrupt, so a new size would make existing root indexes unreadable.
constexpr uint32_t kValueBytes = 8;

// Volume 3, store 258 becomes 00 03 00 00 00 00 01 02. The fixed byte order matters beyond reading
// back: unenter encodes the id again and must produce the very bytes that enter stored.
void encodeStid(const stid_t& s, unsigned char out[kValueBytes]) {
  w_be::store16(out, static_cast<uint16_t>(s.vol));
  w_be::store16(out + 2, 0);
  w_be::store32(out + 4, s.store);
}

// Bytes 2 and 3 are skipped, so a nonzero value there goes unnoticed.
stid_t decodeStid(const unsigned char in[kValueBytes]) {
  return stid_t(vid_t(w_be::load16(in)), w_be::load32(in + 4));
}

// Looks key up in index: 0 with found and the store id, 3 for a failing
// call, 10 for a value that is not an 8-byte store id (a damaged entry).
int lookup(const stid_t& index, const char* key, bool& found, stid_t& fid) {
  // The spare ninth byte leaves room for a value one byte too long, which then shows up in len and
  // fails the length check below.
  unsigned char value[kValueBytes + 1];
  uint32_t len = sizeof(value);
  found = false;
  w_rc_t rc = os_m::find_assoc(index, cvec_t(key, std::strlen(key)), value, len, found);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  if (!found) return 0;
  if (len != kValueBytes) {
    IntError(tarvEXT_CAT_CORRUPT) << "the root index entry of \"" << key << "\" holds " << len
                                  << " bytes, not an 8-byte store id "
                                  << ELoc(__FILE_NAME__, __LINE__);
    found = false;
    return tarvEXT_CAT_CORRUPT;
  }
  fid = decodeStid(value);
  return 0;
}

// The index is a parameter because init enters the root index itself in the volume's own index,
// while the other callers pass rootIndex. A key already present in the unique root index makes
// create_assoc fail, so a name is never silently rebound.
int enter(const stid_t& index, const char* key, const stid_t& fid) {
  RootNames::changing(index);
  unsigned char value[kValueBytes];
  encodeStid(fid, value);
  w_rc_t rc = os_m::create_assoc(index, cvec_t(key, std::strlen(key)), cvec_t(value, kValueBytes));
  if (rc.is_error()) return smFailed(rc, __LINE__);
  return 0;
}

// The entry is destroyed as a pair of key and value, so fid must be the id stored under key now;
// callers look it up first.
int unenter(const stid_t& index, const char* key, const stid_t& fid) {
  RootNames::changing(index);
  unsigned char value[kValueBytes];
  encodeStid(fid, value);
  w_rc_t rc = os_m::destroy_assoc(index, cvec_t(key, std::strlen(key)), cvec_t(value, kValueBytes));
  if (rc.is_error()) return smFailed(rc, __LINE__);
  return 0;
}


}  // namespace

// Both the id and the kept names are dropped before anything can fail, so nothing from an earlier
// mount answers for the new one.
void CatalogOps::init(bool create) {
  rootIndex = stid_t::null;
  RootNames::forgetAll();
  stid_t volRoot;
  w_rc_t rc = os_m::vol_root_index(VOLIDCAT, volRoot);
  if (rc.is_error()) {
    smFailed(rc, __LINE__);
    return;
  }
  if (create) {
    stid_t root;
    rc = os_m::create_index(VOLIDCAT, os_m::t_uni_btree, smlevel_3::t_regular, "b*1000",
                            smlevel_0::t_cc_modkvl, root, serial_t::null);
    if (rc.is_error()) {
      smFailed(rc, __LINE__);
      return;
    }
    // rootIndex is set only once the new index can be found again under kRootKey; otherwise a
    // later init(false) could not reach what was written through it.
    if (enter(volRoot, kRootKey, root) == 0) rootIndex = root;
    return;
  }
  bool found = false;
  stid_t root;
  if (lookup(volRoot, kRootKey, found, root) != 0) return;
  if (!found) {
    saveError(tarvFILE_NOT_FOUND, __FILE__, __LINE__);
    return;
  }
  rootIndex = root;
}

// fid is written only on success, so a caller's value survives a refused name.
int CatalogOps::createFile(const char* name, stid_t& fid) {
  stid_t f;
  w_rc_t rc = os_m::create_file(VOLIDCAT, f, smlevel_3::t_regular, serial_t::null, 0);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  if (int e = enter(rootIndex, name, f)) {
    // The file is destroyed again: no caller may be left with a store that
    // no name reaches.
    w_rc_t drop = os_m::destroy_file(f);
    if (drop.is_error()) smFailed(drop, __LINE__);
    return e;
  }
  fid = f;
  return 0;
}

int CatalogOps::fnameToFid(const char* name, stid_t& fid) {
  return fnameToFid(name, std::strlen(name), fid);
}

// The kept names are searched by length, but the tree lookup measures name with strlen. The two
// must agree: a name with more text after length bytes would be looked up in the tree as the
// longer name and then kept under the shorter one.
int CatalogOps::fnameToFid(const char* name, size_t length, stid_t& fid) {
  if (const RootNames* kept = RootNames::forLookup(rootIndex)) {
    if (const stid_t* f = kept->find(std::string_view(name, length))) {
      fid = *f;
      return 0;
    }
  }
  bool found = false;
  stid_t f;
  if (int e = lookup(rootIndex, name, found, f)) return e;
  if (!found) return saveError(tarvFILE_NOT_FOUND, __FILE__, __LINE__);
  // Asked again: the lookup may have waited, and the transaction changed
  // the root index or opened a quark meanwhile.
  if (RootNames* kept = RootNames::forLookup(rootIndex))
    kept->keep(std::string_view(name, length), f);
  fid = f;
  return 0;
}

// The old store is dropped with destroy_file, so name must currently stand for a record file, and
// fid must be a different store or the name would end up on a destroyed one. A failure midway
// leaves the earlier steps done in the caller's transaction.
int CatalogOps::changeFidForFname(const char* name, stid_t fid) {
  stid_t old;
  if (int e = fnameToFid(name, old)) return traceError(e, __FILE__, __LINE__);
  w_rc_t rc = os_m::destroy_file(old);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  if (int e = unenter(rootIndex, name, old)) return e;
  return enter(rootIndex, name, fid);
}

int CatalogOps::removeAssociation(const char* name) {
  stid_t fid;
  if (int e = fnameToFid(name, fid)) return traceError(e, __FILE__, __LINE__);
  return unenter(rootIndex, name, fid);
}

int CatalogOps::setOutStream(OutputStream*& out, tarv_op_t::file_type_t type, const char* name,
                             int consumers, const Endpoint* endpoint) {
  if (type != tarv_op_t::DISK_FILE) {
    // Returns before out is touched, so the caller still sees the pointer it passed in.
    if (consumers > 1) return 0;
    out = nullptr;
    CommSystem* cs = _cs != nullptr ? _cs : PComm::getCommSystem();
    if (cs == nullptr) {
      IntError(tarvFAILURE) << "no communication system for a catalog network stream "
                            << ELoc(__FILE_NAME__, __LINE__);
      return tarvFAILURE;
    }
    auto stream = std::make_unique<NetOutputStream>(*cs);
    // The stream refuses an empty endpoint, so a missing one takes that path.
    const Endpoint none;
    if (int e = stream->open(endpoint != nullptr ? *endpoint : none, 0, true))
      return traceError(e, __FILE__, __LINE__);
    // Ownership passes to the caller only after open has succeeded; on the error paths the
    // unique_ptr frees the stream and out stays null.
    out = stream.release();
    return 0;
  }
  out = nullptr;
  if (name == nullptr) {
    IntError(tarvFAILURE) << "a catalog output stream needs a file name "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  auto stream = std::make_unique<FileOutputStream>();
  stid_t fid;
  bool found = false;
  // Looked up without recording a miss: a name not yet entered is created.
  if (int e = lookup(rootIndex, name, found, fid)) return traceError(e, __FILE__, __LINE__);
  if (!found) {
    if (int e = createFile(name, fid)) return traceError(e, __FILE__, __LINE__);
  }
  if (int e = stream->open(fid)) return traceError(e, __FILE__, __LINE__);
  out = stream.release();
  return 0;
}

int CatalogOps::loadFile(const char* database, BaseCatalogInfo& record, int fileCount,
                         const char** files) {
  // Declared first, so it is destroyed last on each return path, after the stream and the loader.
  const CatalogRowsChange change;
  const std::string name = CatalogOps::fileName(database, record.relname());
  OutputStream* raw = nullptr;
  if (int e = setOutStream(raw, tarv_op_t::DISK_FILE, name.c_str(), 1, nullptr))
    return traceError(e, __FILE__, __LINE__);
  std::unique_ptr<OutputStream> out(raw);
  if (out == nullptr) {
    IntError(tarvFAILURE) << "no output stream on " << name << ' ' << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  bulk::LoadFile loader(bulk::LoadFile::Files::localPaths);
  const int fixed = record.fixedLen();
  // The relation's declared types: the schema's values may hold a row
  // molded earlier, whose array types carry that row's element counts.
  const CatalogRelation* rel = findCatalogRelation(record.relname());
  // A relation that findCatalogRelation does not know gives an empty list, and the loader then
  // gets a null pointer in place of declared types.
  const std::vector<AdtInfo::AttrType> types =
      rel == nullptr ? std::vector<AdtInfo::AttrType>() : columnTypes(*rel);
  if (int e = loader.execute(*out, static_cast<unsigned>(record.numattr()), record.schema(), fixed,
                             fileCount, files, types.empty() ? nullptr : types.data()))
    return traceError(e, __FILE__, __LINE__);
  auto* file = dynamic_cast<FileOutputStream*>(out.get());
  // setOutStream hands back only a stream, so the store id needed after the close is taken from it
  // here.
  const stid_t store = file == nullptr ? stid_t::null : file->fileId();
  out->close();
  w_rc_t rc = os_m::set_store_property(store, smlevel_3::t_regular);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  return 0;
}

// The two vectors run in parallel by attribute. Starting from empty vectors, three attributes with
// an index on the second alone give {null, store, null}. BuildIndices differs: it packs its stores
// without gaps.
int CatalogOps::fillAttrInfo(std::vector<AttrRec>& attrs, std::vector<stid_t>& indexStores,
                             BaseCatalogInfo& record, const char* database) {
  if (_session == nullptr) {
    IntError(tarvDB_NOT_OPEN) << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_OPEN;
  }
  std::vector<AttrRec> fresh;
  const std::vector<AttrRec>* kept = nullptr;
  if (int e = catalogAttrs(record, database, kept, fresh)) return e;
  const std::vector<AttrRec>& found = *kept;
  attrs.resize(found.size());
  indexStores.resize(found.size(), stid_t::null);
  for (size_t k = 0; k < found.size(); ++k) {
    attrs[k] = found[k];
    if (found[k].idx.type == IndexRec::NoIndex) continue;
    const std::string name = CatalogOps::fileName(database, found[k].idx.name);
    if (int e = fnameToFid(name.c_str(), indexStores[k])) return traceError(e, __FILE__, __LINE__);
  }
  return 0;
}

int CatalogOps::catalogAttrs(BaseCatalogInfo& record, const char* database,
                             const std::vector<AttrRec>*& found, std::vector<AttrRec>& fresh) {
  // The zero byte cannot occur in either C string, so it separates them unambiguously: "A" with
  // "BC" and "AB" with "C" give different keys.
  std::string key(database);
  key.append(1, '\0').append(record.relname());
  auto kept = _catalogAttrs.find(key);
  if (kept == _catalogAttrs.end()) {
    if (int e = attributesOf(record.relname(), fresh)) return traceError(e, __FILE__, __LINE__);
    // Only a whole answer read through the facade is kept: while a
    // database's catalog is made, its relations' attributes arrive one by
    // one.
    if (_session->facade() != nullptr && static_cast<int>(fresh.size()) == record.numattr())
      kept = _catalogAttrs.emplace(key, fresh).first;
  }
  // found may point at the caller's fresh, so it must not outlive that vector. A kept entry stays
  // at its address when others are added, since map insertion moves no elements.
  found = kept != _catalogAttrs.end() ? &kept->second : &fresh;
  return 0;
}

int CatalogOps::attributesOf(const char* relation, std::vector<AttrRec>& out) {
  out.clear();
  Catalog* facade = _session->facade();
  if (facade == nullptr) {
    if (int e = _session->attributes(relation, out)) return traceError(e, __FILE__, __LINE__);
    return 0;
  }
  AttributeIterator it(facade, relation);
  out.reserve(static_cast<size_t>(it.GetCount()));
  AttrRec a;
  while (it.Iter(a) != 0) out.push_back(a);
  // The loop ends both at the last attribute and on a failure; only error() tells them apart. On a
  // failure out may hold the attributes read so far.
  if (int e = it.error()) return traceError(e, __FILE__, __LINE__);
  return 0;
}

// For a spatial index keyType and unique are not used.
int CatalogOps::createIndex(const char* name, bool spatial, const AdtInfo::AttrType& keyType,
                            bool unique) {
  stid_t index;
  w_rc_t rc;
  if (spatial) {
    // A logged store: a temporary one would not survive a crash, and the
    // catalog's indexes must.
    rc = os_m::create_md_index(VOLIDCAT, os_m::t_rtree, smlevel_3::t_regular, index, 2,
                               serial_t::null);
  } else {
    // The limit of 15 leaves the last byte of the zeroed array as terminator. A type that cannot
    // be a key is refused here, before a store or a name exists.
    char keyDesc[16] = {};
    if (int e = tarvAdtInfo.getIndexType(keyType, keyDesc, 15))
      return traceError(e, __FILE__, __LINE__);
    // A unique tree over prefixes would refuse distinct long values; the
    // row changes keep such an index unique instead.
    const bool wholeKeys = dml::keysAreWhole(keyType);
    // Two names of 45 equal letters followed by A and B share one 40-byte prefix key, so a unique
    // tree would reject the second; the plain tree accepts both.
    rc = os_m::create_index(VOLIDCAT, unique && wholeKeys ? os_m::t_uni_btree : os_m::t_btree,
                            smlevel_3::t_regular, keyDesc, smlevel_0::t_cc_modkvl, index,
                            serial_t::null);
  }
  if (rc.is_error()) return smFailed(rc, __LINE__);
  if (int e = enter(rootIndex, name, index)) {
    // Not left behind without a name.
    w_rc_t drop = spatial ? os_m::destroy_md_index(index) : os_m::destroy_index(index);
    if (drop.is_error()) smFailed(drop, __LINE__);
    return e;
  }
  return 0;
}

// Without shareGlobal, the loop creates the empty indexes and a single scan of the relation then
// fills them together. With it, no index is built and no row is read.
int CatalogOps::BuildIndices(const char* relation, bool shareGlobal) {
  if (_session == nullptr) {
    IntError(tarvDB_NOT_OPEN) << ELoc(__FILE_NAME__, __LINE__);
    return tarvDB_NOT_OPEN;
  }
  const std::string db = _session->name();
  std::vector<AttrRec> attrs;
  if (int e = attributesOf(relation, attrs)) return traceError(e, __FILE__, __LINE__);
  const size_t c = attrs.size();
  std::vector<stid_t> stores(c, stid_t::null);
  std::vector<unsigned> positions(c, 0);
  unsigned k = 0;
  for (size_t p = 0; p < c; ++p) {
    const AttrRec& a = attrs[p];
    if (a.idx.type == IndexRec::NoIndex) continue;
    const std::string mine = CatalogOps::fileName(db.c_str(), a.idx.name);
    if (shareGlobal) {
      const std::string global = CatalogOps::fileName(GlobalCatName, a.idx.name);
      stid_t g, made;
      // Looked up before anything is made for this attribute, so a missing system index leaves no
      // placeholder behind.
      if (int e = fnameToFid(global.c_str(), g)) return traceError(e, __FILE__, __LINE__);
      // An empty placeholder file, because changeFidForFname rebinds only a name already entered
      // and destroys the record file behind it. Afterwards both names hold the same store id, so
      // removeFile on either would destroy the store under the other; removeAssociation drops just
      // the name.
      if (int e = createFile(mine.c_str(), made)) return traceError(e, __FILE__, __LINE__);
      if (int e = changeFidForFname(mine.c_str(), g)) return traceError(e, __FILE__, __LINE__);
      continue;
    }
    if (int e = createIndex(mine.c_str(), false, a.type, a.idx.isUnique))
      return traceError(e, __FILE__, __LINE__);
    if (int e = fnameToFid(mine.c_str(), stores[k])) return traceError(e, __FILE__, __LINE__);
    // Entry k of stores and positions describes one index. With indexes on attributes 1 and 2 of
    // four, positions begins {1, 2} and k ends at 2; the unused tail is not passed on as indexes.
    // Walking p upwards keeps the positions ascending, which the builder requires.
    positions[k] = static_cast<unsigned>(p);
    ++k;
  }
  // Reached with zero both for a relation without indexes and after sharing, so neither case needs
  // the relation's file to exist.
  if (k == 0) return 0;
  stid_t file;
  const std::string relFile = CatalogOps::fileName(db.c_str(), relation);
  if (int e = fnameToFid(relFile.c_str(), file)) return traceError(e, __FILE__, __LINE__);
  FileInputStream in;
  if (int e = in.open(file)) return traceError(e, __FILE__, __LINE__);
  bulk::BuildIndex builder;
  if (int e = builder.execute(in, static_cast<unsigned>(c), attrs.data(), stores.data(), k,
                              positions.data(), 100))
    return traceError(e, __FILE__, __LINE__);
  in.close();
  return 0;
}

// The flags must match how the store was made, since they pick the destroy call; spatial counts
// only when isIndex is set. The id is fetched first because unenter needs it to name the exact
// entry.
int CatalogOps::removeFile(const char* name, bool isIndex, bool spatial) {
  stid_t fid;
  if (int e = fnameToFid(name, fid)) return traceError(e, __FILE__, __LINE__);
  w_rc_t rc = !isIndex  ? os_m::destroy_file(fid)
              : spatial ? os_m::destroy_md_index(fid)
                        : os_m::destroy_index(fid);
  if (rc.is_error()) return smFailed(rc, __LINE__);
  return unenter(rootIndex, name, fid);
}

// Goes to lookup directly, so a missing name records no error and kept names are bypassed. A
// failing lookup prints the same null id as a missing name, and the result is 0 either way.
int FindAssoc(const char* name) {
  bool found = false;
  stid_t fid;
  if (lookup(CatalogOps::GetRootIndex(), name, found, fid) != 0 || !found) fid = stid_t::null;
  std::cout << name << ": " << fid << std::endl;
  return 0;
}
