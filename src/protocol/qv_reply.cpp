// The name replies: built from their records, decoded through the bounded
// body reader, printed for the client.
#include "qv_reply.h"

#include <cstdint>
#include <cstring>
#include <new>

// ---- SQL reply ------------------------------------------------------------------

QV_SqlReply_t::QV_SqlReply_t(const char* name, unsigned long cnt, unsigned short nr)
    : resultCnt(static_cast<uint32_t>(cnt)), noResult(nr) {
  if (name != nullptr) resExtentName = QV_CopyText(name);
}

// Takes a name given by length, which needs no NUL of its own: the copy gets one. With no bytes, a
// zero length or no memory the name is not set, and the reply still carries its count and flag.
QV_SqlReply_t::QV_SqlReply_t(const char* bytes, unsigned long length, unsigned long cnt,
                             unsigned short nr)
    : resultCnt(static_cast<uint32_t>(cnt)), noResult(nr) {
  if (length == 0 || bytes == nullptr) return;
  resExtentName = new (std::nothrow) char[length + 1];
  if (resExtentName == nullptr) return;
  std::memcpy(resExtentName, bytes, length);
  resExtentName[length] = '\0';
}

QV_SqlReply_t::~QV_SqlReply_t() {
  delete[] data;
  delete[] resExtentName;
}

// The body is 4 bytes of count, 2 of noResult, then the name without a NUL, since the body length
// already tells where it ends: "abc" gives 9 bytes. The name is measured with strlen, so one with
// a NUL inside goes out only up to that NUL.
int QV_SqlReply_t::Linearize() {
  const uint32_t n = resExtentName ? static_cast<uint32_t>(std::strlen(resExtentName)) : 0;
  delete[] data;
  dataLen = 6 + n;
  data = new (std::nothrow) char[dataLen];
  if (data == nullptr) return 0;
  QV_BodyWriter w(data, dataLen);
  w.Put(resultCnt);
  w.Put(noResult);
  w.PutBytes(resExtentName, n);
  return 1;
}

int QV_SqlReply_t::DeLinearize(unsigned short order) {
  if (data == nullptr || dataLen == 0) return 1;
  QV_BodyReader r(data, dataLen, order);
  uint32_t cnt;
  uint16_t nr;
  if (!r.Get(cnt) || !r.Get(nr)) return 0;
  char* name = nullptr;
  // The name is whatever follows the 6 fixed bytes. A body of 10 has a name of 4, so dataLen - 5 =
  // 5 bytes hold it and its NUL; a body of exactly 6 leaves the name null.
  if (dataLen > 6) {
    name = new (std::nothrow) char[dataLen - 5];
    if (name == nullptr) return 0;
    std::memcpy(name, data + 6, dataLen - 6);
    name[dataLen - 6] = '\0';
  }
  // The fields change only from here on, after every step that can fail, so a refused body leaves
  // the earlier values as they were.
  resultCnt = cnt;
  noResult = nr;
  delete[] resExtentName;
  resExtentName = name;
  return 1;
}

void QV_SqlReply_t::Print(std::ostream& o) const {
  o << "Sql Reply: result cnt = " << resultCnt
    << " result name = " << (resExtentName ? resExtentName : "");
}

// ---- database names ---------------------------------------------------------------

namespace {

// Must count just what Linearize writes: each name with its NUL, and a null name as a single NUL.
// "a" and "bc" give 5.
uint32_t names_length(const dbNameReply* r) {
  uint32_t n = 0;
  for (const dbNameElem* e = r ? r->names : nullptr; e; e = e->next) {
    n += static_cast<uint32_t>(std::strlen(e->name ? e->name : "") + 1);
  }
  return n;
}

}  // namespace

QV_DbNamesRepl_t::QV_DbNamesRepl_t(dbNameReply* reply) : record(reply) {
  dataLen = names_length(reply);
}

QV_DbNamesRepl_t::QV_DbNamesRepl_t(dbNameReply* reply, unsigned long length) : record(reply) {
  dataLen = static_cast<uint32_t>(length);
}

// dontFree covers the record alone; the body buffer is deleted in either case.
QV_DbNamesRepl_t::~QV_DbNamesRepl_t() {
  delete[] data;
  if (!dontFree) Free(record);
}

void QV_DbNamesRepl_t::Free(dbNameReply* r) {
  if (r == nullptr) return;
  for (dbNameElem* e = r->names; e;) {
    dbNameElem* next = e->next;
    delete[] e->name;
    delete e;
    e = next;
  }
  delete r;
}

// Copies name and adds it at the end, walking the whole list. On failure the list and its count
// are unchanged.
bool QV_DbNamesRepl_t::Append(dbNameReply* r, const char* name) {
  auto* e = new (std::nothrow) dbNameElem;
  if (e == nullptr) return false;
  e->name = QV_CopyText(name ? name : "");
  if (e->name == nullptr) {
    delete e;
    return false;
  }
  // Pointing at the link rather than the element lets an empty list take the same path as a filled
  // one.
  dbNameElem** at = &r->names;
  while (*at) at = &(*at)->next;
  *at = e;
  ++r->numDbs;
  return true;
}

int QV_DbNamesRepl_t::Linearize() {
  if (dataLen == 0 || record == nullptr || record->numDbs == 0 || record->names == nullptr) {
    return 1;  // no body
  }
  // The body is made from the list as it stands, whatever length was given.
  const uint32_t len = names_length(record);
  delete[] data;
  data = new (std::nothrow) char[len ? len : 1];
  if (data == nullptr) return 0;
  dataLen = len;
  QV_BodyWriter w(data, dataLen);
  for (const dbNameElem* e = record->names; e; e = e->next) {
    const char* n = e->name ? e->name : "";
    w.PutBytes(n, static_cast<uint32_t>(std::strlen(n) + 1));
  }
  return 1;
}

int QV_DbNamesRepl_t::DeLinearize(unsigned short order) {
  if (data == nullptr) return 0;
  // The old record goes before the body is read, so a refused body leaves no record. dontFree
  // returns to 0 because the record built below belongs to this message again.
  if (!dontFree) Free(record);
  record = nullptr;
  dontFree = 0;
  if (dataLen == 0) return 1;
  auto* r = new (std::nothrow) dbNameReply;
  if (r == nullptr) return 0;
  QV_BodyReader rd(data, dataLen, order);
  dbNameElem** tail = &r->names;
  while (rd.Left() > 0) {
    const char* name;
    dbNameElem* e = nullptr;
    // The names are copied, so the record does not depend on data. e is not linked yet when a step
    // fails, so Free(r) would miss it and it is deleted separately; it is still null when the text
    // itself was bad.
    if (!rd.GetText(name) || (e = new (std::nothrow) dbNameElem) == nullptr ||
        (e->name = QV_CopyText(name)) == nullptr) {
      delete e;
      Free(r);
      return 0;
    }
    *tail = e;
    tail = &e->next;
    ++r->numDbs;
  }
  record = r;
  return 1;
}

std::ostream& operator<<(std::ostream& o, const dbNameReply& r) {
  o << "Number of Databases .......... " << r.numDbs << "\n";
  uint32_t written = 0;
  for (const dbNameElem* e = r.names; e; e = e->next) {
    o << (e->name ? e->name : "") << (++written % 5 == 0 ? "\n" : "\t");
  }
  // Closes a line left unfinished: seven names break after the fifth and again here, while five
  // have already ended theirs.
  if (written % 5 != 0) o << "\n";
  return o;
}

// ---- metadata -----------------------------------------------------------------------

uint32_t QV_MetaDataRepl_t::BodyLength(const metaDataReply* r) {
  if (r == nullptr) return 0;
  uint64_t n = std::strlen(r->dbName ? r->dbName : "") + 1;
  for (const metaDataElem* e = r->entries; e; e = e->next) {
    n += std::strlen(e->relName ? e->relName : "") + 1;
    n += std::strlen(e->attrName ? e->attrName : "") + 1;
    // The type integer and the NUL of the parameter text, which is there even when the type has no
    // parameters.
    n += 4 + 1;
    if (e->type.isParameterized()) n += std::strlen(e->type._params->Pack());
  }
  return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

QV_MetaDataRepl_t::QV_MetaDataRepl_t(metaDataReply* reply) : record(reply) {
  dataLen = BodyLength(reply);
}

QV_MetaDataRepl_t::QV_MetaDataRepl_t(metaDataReply* reply, unsigned long length) : record(reply) {
  dataLen = static_cast<uint32_t>(length);
}

QV_MetaDataRepl_t::~QV_MetaDataRepl_t() {
  delete[] data;
  if (!dontFree) Free(record);
}

void QV_MetaDataRepl_t::Free(metaDataReply* r) {
  if (r == nullptr) return;
  // A decoded record keeps its entries and texts inside block, while other records have each piece
  // allocated separately. Free handles both by testing every pointer against the block's range.
  const auto start = reinterpret_cast<uintptr_t>(r->block);
  auto in_block = [start, r](const void* p) {
    // The subtraction is unsigned, so an address below the block wraps to a huge value and one
    // comparison checks both ends.
    return p != nullptr && reinterpret_cast<uintptr_t>(p) - start < r->blockLen;
  };
  auto free_text = [&in_block](char* s) {
    if (!in_block(s)) delete[] s;
  };
  for (metaDataElem* e = r->entries; e;) {
    metaDataElem* next = e->next;
    free_text(e->relName);
    free_text(e->attrName);
    if (in_block(e)) {
      // The entry's storage is part of block, so only its destructor runs here; the memory goes
      // with the block, which must therefore be deleted after the walk.
      e->~metaDataElem();
    } else {
      delete e;
    }
    e = next;
  }
  free_text(r->dbName);
  delete[] r->block;
  delete r;
}

int QV_MetaDataRepl_t::Linearize() {
  if (record == nullptr || dataLen == 0) return 0;
  // The body is made from the record as it stands, whatever length was given.
  const uint32_t len = BodyLength(record);
  delete[] data;
  data = new (std::nothrow) char[len];
  if (data == nullptr) return 0;
  dataLen = len;
  QV_BodyWriter w(data, dataLen);
  auto text = [&w](const char* s) {
    if (s == nullptr) s = "";
    w.PutBytes(s, static_cast<uint32_t>(std::strlen(s) + 1));
  };
  text(record->dbName);
  for (const metaDataElem* e = record->entries; e; e = e->next) {
    text(e->relName);
    text(e->attrName);
    w.Put(e->type._attrType);
    text(e->type.isParameterized() ? e->type._params->Pack() : "");
  }
  // A length that BodyLength capped at UINT32_MAX is too short for the record, and the writer then
  // reports it here.
  return w.ok() ? 1 : 0;
}

namespace {

// The texts point into the reader's buffer and are valid only as long as it is.
struct meta_entry {
  const char* rel;
  const char* attr;
  const char* params;
  int32_t type;
};

// Reads the next entry; false when the body ends inside it or its parameter
// text is not one whole list (one that does not parse, or only in part,
// would give a type without its parameters or with some of them).
bool read_meta_entry(QV_BodyReader& rd, meta_entry& m) {
  return rd.GetText(m.rel) && rd.GetText(m.attr) && rd.Get(m.type) && rd.GetText(m.params) &&
         (*m.params == '\0' || StringArray::IsPacked(m.params));
}

}  // namespace

int QV_MetaDataRepl_t::DeLinearize(unsigned short order) {
  if (data == nullptr) return 0;
  if (!dontFree) Free(record);
  record = nullptr;
  dontFree = 0;
  if (dataLen == 0) return 1;
  // The first pass checks every bound and counts the entries, so the
  // entries and a copy of the body (which their texts point into) take one
  // allocation; the second pass only links them.
  QV_BodyReader check(data, dataLen, order);
  const char* db;
  if (!check.GetText(db)) return 0;
  size_t count = 0;
  for (meta_entry m; check.Left() > 0; ++count) {
    if (!read_meta_entry(check, m)) return 0;
  }
  auto* r = new (std::nothrow) metaDataReply;
  if (r == nullptr) return 0;
  // The entries come first so that they start at the block's own alignment; the body's bytes after
  // them need none.
  const size_t entriesLen = count * sizeof(metaDataElem);
  r->blockLen = entriesLen + dataLen;
  r->block = new (std::nothrow) char[r->blockLen];
  if (r->block == nullptr) {
    r->blockLen = 0;
    Free(r);
    return 0;
  }
  char* body = r->block + entriesLen;
  std::memcpy(body, data, dataLen);
  QV_BodyReader rd(body, dataLen, order);
  // Reads the name again so that db points into the copy and not into data.
  rd.GetText(db);
  r->dbName = const_cast<char*>(db);
  auto* e = reinterpret_cast<metaDataElem*>(r->block);
  metaDataElem** tail = &r->entries;
  // Ends when the copy is used up. The first pass accepted the same bytes, so this makes exactly
  // count entries and e stays within their room.
  for (meta_entry m; read_meta_entry(rd, m); ++e) {
    new (e) metaDataElem;
    *tail = e;
    tail = &e->next;
    ++r->numEntries;
    e->relName = const_cast<char*>(m.rel);
    e->attrName = const_cast<char*>(m.attr);
    StringArray* params = nullptr;
    // The entry is already linked and constructed at this point, so Free(r) also destroys it when
    // the list cannot be allocated.
    if (*m.params != '\0' && (params = new (std::nothrow) StringArray(m.params)) == nullptr) {
      Free(r);
      return 0;
    }
    e->type.adopt(m.type, params);
  }
  record = r;
  return 1;
}

std::ostream& operator<<(std::ostream& o, const metaDataReply& r) {
  o << "Database ....................... " << (r.dbName ? r.dbName : "") << "\n";
  o << "Number of Tables ............... " << r.numEntries << "\n";
  for (const metaDataElem* e = r.entries; e; e = e->next) {
    o << "\t" << (e->relName ? e->relName : "") << "\t" << (e->attrName ? e->attrName : "") << "\t"
      << e->type << "\n";
  }
  return o;
}
