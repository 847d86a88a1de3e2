// The facade's answers to clients' metadata requests: the names of all
// databases, the relations of the open database with their attributes, and
// the attributes of one relation. They fill the message library's reply
// records, which the request handlers send and free. A list is built aside
// and handed over whole, so a failure never leaves a partial one.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "error.h"
#include "facade/session_catalog.h"
#include "integer_adt.h"
#include "qv_reply.h"
#include "relation_catalog.h"
#include "save_error.h"

namespace {

struct DbNamesFree {
  void operator()(dbNameReply* r) const { QV_DbNamesRepl_t::Free(r); }
};
struct MetaDataFree {
  void operator()(metaDataReply* r) const { QV_MetaDataRepl_t::Free(r); }
};
using DbNames = std::unique_ptr<dbNameReply, DbNamesFree>;
using MetaData = std::unique_ptr<metaDataReply, MetaDataFree>;

// Frees the reply's names, whoever made them; the count is left alone.
void dropNames(dbNameReply& reply) {
  DbNames old(new dbNameReply);
  old->names = reply.names;
  reply.names = nullptr;
}

// Frees the reply's entries (also those of a received record's block) and
// sets its count to 0. Its name is kept, as a copy of its own when it may
// live in that block.
void dropEntries(metaDataReply& reply) {
  MetaData old(new metaDataReply);
  old->entries = reply.entries;
  old->block = reply.block;
  old->blockLen = reply.blockLen;
  if (reply.block != nullptr) {
    old->dbName = reply.dbName;
    reply.dbName = reply.dbName != nullptr ? QV_CopyText(reply.dbName) : nullptr;
  }
  reply.entries = nullptr;
  reply.block = nullptr;
  reply.blockLen = 0;
  reply.numEntries = 0;
}

// Puts a node at the head of list: copies of relName (null stays null) and
// attrName, and the type number without arguments.
void pushEntry(metaDataReply& list, const char* relName, const char* attrName, int32_t type) {
  auto* e = new metaDataElem;
  e->next = list.entries;
  list.entries = e;
  ++list.numEntries;
  if (relName != nullptr) e->relName = QV_CopyText(relName);
  e->attrName = QV_CopyText(attrName != nullptr ? attrName : "");
  e->type.init(type, nullptr);
}

// Gives reply the entries and count of list, whose entries it then owns.
void handOver(metaDataReply& list, metaDataReply& reply) {
  reply.entries = list.entries;
  reply.numEntries = list.numEntries;
  list.entries = nullptr;
  list.numEntries = 0;
}

}  // namespace

int SessionCatalog::getAllDbNames(dbNameReply& reply) {
  dropNames(reply);
  CatalogArray<CdatabasesInfo> rows;
  if (int e = newCatalog->getDatabasesInfo(rows)) return traceError(e, __FILE__, __LINE__);
  DbNames list(new dbNameReply);
  for (int i = 0; i < rows.GetNumberElements(); ++i) {
    auto* node = new dbNameElem;
    node->next = list->names;
    list->names = node;
    ++list->numDbs;
    const char* name = rows[i].get_dbName();
    node->name = QV_CopyText(name != nullptr ? name : "");
  }
  reply.names = list->names;
  reply.numDbs = list->numDbs;
  list->names = nullptr;
  return 0;
}

int NewCatalog::GetAllAttributesInfo(CatalogArray<CattributesInfo>& attrs) {
  Int4Adt ignored(0);
  if (int e = Select(attrs, CattributesInfo::e_tupleTypeId, AdtInfo::_noop, ignored))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

// The relations listed are stored ones, whose attribute rows are stored
// too (only a temporary relation's live in the cache alone), so one scan of
// the attribute rows, grouped by tuple type, gives each relation the rows
// a lookup by its name would, in stored order: a lookup per relation would
// cost two index reads each and leave an entry per relation in the cache.
int SessionCatalog::getMetaData(metaDataReply& reply) {
  if (int e = notOpen(__LINE__)) return e;
  dropEntries(reply);
  delete[] reply.dbName;  // the reply's own copy now
  reply.dbName = QV_CopyText(newCatalog->name());
  CatalogArray<CrelationsInfo> rels;
  if (int e = newCatalog->GetAllExtentInfo(rels)) return traceError(e, __FILE__, __LINE__);
  if (rels.GetNumberElements() == 0) return 0;
  CatalogArray<CattributesInfo> attrs;
  if (int e = newCatalog->GetAllAttributesInfo(attrs)) return traceError(e, __FILE__, __LINE__);
  std::unordered_map<int32_t, std::vector<int>> ofType;
  for (int a = 0; a < attrs.GetNumberElements(); ++a)
    ofType[attrs[a].get_tupleTypeId()].push_back(a);
  MetaData list(new metaDataReply);
  for (int r = 0; r < rels.GetNumberElements(); ++r) {
    const char* relName = rels[r].get_name() != nullptr ? rels[r].get_name() : "";
    const auto rows = ofType.find(rels[r].get_typeId());
    if (rows == ofType.end()) continue;
    for (int a : rows->second)
      pushEntry(*list, relName, attrs[a].get_name(), attrs[a].get_attrTypeId());
  }
  handOver(*list, reply);
  return 0;
}

int SessionCatalog::getAttrData(metaDataReply& reply) {
  dropEntries(reply);
  if (int e = notOpen(__LINE__)) return e;
  CatalogArray<CattributesInfo> attrs;
  if (int e = newCatalog->getAttributesInfo(reply.dbName != nullptr ? reply.dbName : "", attrs)) {
    // The answer stays 0: the error is recorded for the request's handler,
    // and the list stays empty.
    abandonTransaction(e);
    return 0;
  }
  MetaData list(new metaDataReply);
  for (int a = 0; a < attrs.GetNumberElements(); ++a)
    pushEntry(*list, nullptr, attrs[a].get_name(), attrs[a].get_attrTypeId());
  handOver(*list, reply);
  return 0;
}
