// The catalog object's creation of relations, views and stored procedures:
// the relation, attribute, type and partitioning rows of a new relation,
// written to the catalog relations, or kept in dirty cache entries for a
// temporary relation. Everything that can refuse the creation is checked
// before an id is drawn, so a refused creation leaves the id sources alone.
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "core/catalog_predicate.h"
#include "core/new_catalog.h"
#include "error.h"
#include "pcomm.h"
#include "records/catalog_enums.h"
#include "save_error.h"
#include "string_array.h"
#include "tarvthread.h"

namespace {

constexpr const char* kSystemPrefix = "SYS_";

// The session thread running the call, or null off one.
tarvthread_t* sessionThread() {
  auto* bp = dynamic_cast<bpthread_t*>(sthread_t::me());
  if (bp == nullptr) return nullptr;
  return static_cast<tarvthread_t*>(bp->as_pthread());
}

// The tuple layout: a 4-byte count and the null bitmap, padded to 4 bytes.
int firstOffset(int count) {
  const int bitmapBytes = (count + 7) / 8;
  return (bitmapBytes + 7) & ~3;
}

int refused(int code, int line, const std::string& why) {
  IntError(code) << why << ' ' << ELoc(__FILE_NAME__, line);
  return code;
}

// Today's date in UTC in the stored text form.
void utcDate(long now, char (&out)[50]) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
}

}  // namespace

int NewCatalog::createExtent(const char* name, int count, const AttrDesc* attrs, bool temporary) {
  return InternalCreateExtent(name, count, attrs, temporary, eRelationCategory::Relation, 0,
                              nullptr, nullptr, nullptr, nullptr);
}

int NewCatalog::createView(const char* name, int count, const AttrDesc* attrs, bool updateable,
                           const char* source, const char* op, const char* plan) {
  const int category = updateable ? eRelationCategory::UpdateableView : eRelationCategory::View;
  return InternalCreateExtent(name, count, attrs, false, category, 0, nullptr, source, op, plan);
}

int NewCatalog::createProcedure(const char* name, int count, const AttrDesc* attrs, int numArgs,
                                const AdtInfo::AttrType* argTypes, const char* source,
                                const char* op, const char* plan) {
  return InternalCreateExtent(name, count, attrs, false, eRelationCategory::StoredProcedure,
                              numArgs, argTypes, source, op, plan);
}

int NewCatalog::InternalCreateExtent(const char* name, int count, const AttrDesc* attrs,
                                     bool temporary, int category, int numArgs,
                                     const AdtInfo::AttrType* argTypes, const char* source,
                                     const char* op, const char* plan, long now) {
  if (!isOpen) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  // The owner is the session's client and the fragment count the session's
  // cluster: another thread has neither.
  tarvthread_t* session = sessionThread();
  ClientDesc* client = session != nullptr ? session->GetClientDesc() : nullptr;
  if (client == nullptr)
    return refused(tarvFAILURE, __LINE__, "relations are created only on a client session thread");
  const PComm* comm = session->myPComm();
  if (comm == nullptr)
    return refused(tarvFAILURE, __LINE__,
                   "relations are created only once the cluster's data devices are known");

  if (name == nullptr || name[0] == '\0')
    return refused(tarvBAD_PARAMS, __LINE__, "a relation needs a name");
  // The name is its own store's too: one a listing cuts may be another's.
  if (int e = checkNewName("relation", name, false)) return traceError(e, __FILE__, __LINE__);
  // One meaning of "temporary": the mark in the name and the flag agree, so
  // the drop, the cache flushes and the lookups all treat the relation as
  // its creator did.
  bool marked = false;
  IsTempExtent(name, marked);
  if (marked != temporary)
    return refused(tarvBAD_PARAMS, __LINE__,
                   std::string("the relation ") + name +
                       (temporary ? " is temporary but its name lacks the mark "
                                  : " is not temporary but its name holds the mark ") +
                       kTempMark);
  if (std::strncmp(name, kSystemPrefix, std::strlen(kSystemPrefix)) == 0)
    return refused(tarvBAD_PARAMS, __LINE__,
                   std::string("the relation name ") + name +
                       " begins with SYS_, which names only the catalog's own relations");

  // The system catalog is the template of every new database, which copies
  // its rows: a stored relation there would appear in each new database
  // with its stores belonging to another. Temporary relations live in the
  // session's caches only and are never copied.
  if (!temporary && std::strcmp(dbName, GlobalCatName) == 0)
    return refused(tarvBAD_PARAMS, __LINE__,
                   std::string("the relation ") + name + " is not temporary, and " + GlobalCatName +
                       " holds no relation of a user: create it in a database");

  CatalogArray<CrelationsInfo> existing;
  if (int e = getExtentInfo(name, existing)) return traceError(e, __FILE__, __LINE__);
  if (existing.GetNumberElements() > 0) return saveError(tarvEXT_EXISTS, __FILE_NAME__, __LINE__);

  if (count < 0 || (count > 0 && attrs == nullptr))
    return refused(tarvATTR_INVALID, __LINE__,
                   std::string("the relation ") + name + " has no list of its attributes");
  for (int i = 0; i < count; ++i) {
    const AdtInfo::AttrType& type = attrs[i].type;
    const int size = type.isValid() ? type.getSize() : 0;
    if (size == 0 || attrs[i].length != size)
      return refused(tarvATTR_INVALID, __LINE__,
                     std::string("the attribute ") + attrs[i].name + " of " + name +
                         " has the length " + std::to_string(attrs[i].length) + ", its type " +
                         std::to_string(size));
  }
  if (numArgs > 0 && argTypes == nullptr)
    return refused(tarvBAD_PARAMS, __LINE__,
                   std::string("the procedure ") + name + " has no list of its argument types");

  const char* owner = client->GetAuthId();
  char today[50];
  utcDate(now >= 0 ? now : static_cast<long>(std::time(nullptr)), today);

  // Every record is made before an id is drawn; the ids are set after.
  CatalogArray<CrelationsInfo> relation;
  CrelationsInfo& rel = relation.addNewRec();
  rel.set_name(name);
  rel.set_ownerId(owner);
  rel.set_isSystem(false);
  if (int e = rel.set_crTime(today)) return traceError(e, __FILE__, __LINE__);
  if (int e = rel.set_stTime(today)) return traceError(e, __FILE__, __LINE__);
  rel.set_category(category);
  rel.set_viewSource(source != nullptr ? source : "");
  rel.set_viewOp(op != nullptr ? op : "");
  rel.set_viewPlan(plan != nullptr ? plan : "");
  rel.set_numArgs(numArgs);
  if (numArgs > 0) {
    std::vector<int> bases(static_cast<size_t>(numArgs));
    for (int i = 0; i < numArgs; ++i) bases[i] = argTypes[i].baseType();
    Int4OneDArray* array = BaseCatalogInfo::InitInt4OneDArray(numArgs, bases.data());
    if (array == nullptr)
      return refused(tarvFAILURE, __LINE__,
                     std::string("no INT array for the argument types of ") + name);
    rel.set_argTypes(array);
  }
  rel.InitNullFields();

  // Template types, one per parameterized attribute, in attribute order.
  std::deque<CatalogArray<CtypesInfo>> templates;
  std::vector<int> templateOf(static_cast<size_t>(count), -1);
  CatalogArray<CattributesInfo> attributes;
  int offset = firstOffset(count);
  bool variable = false;
  for (int i = 0; i < count; ++i) {
    const AttrDesc& a = attrs[i];
    const bool varies = a.length == -1;
    if (a.type.isParameterized()) {
      templateOf[i] = static_cast<int>(templates.size());
      CtypesInfo& t = templates.emplace_back().addNewRec();
      t.set_name((std::string(name) + "$" + a.name).c_str());
      t.set_baseType(a.type.baseType());
      t.set_ownerId(owner);
      t.set_paraVal(a.type.params()->Pack());
      t.set_length(a.length);
      t.set_category(eTypeCategory::Template);
      t.set_extentId(0);
      t.set_isVariableLength(varies);
      t.set_isIndexable(tarvAdtInfo.isIndexable(a.type));
      t.InitNullFields();
    }
    CattributesInfo& r = attributes.addNewRec();
    r.set_name(a.name);
    r.set_attrTypeId(a.type.baseType());
    r.set_offset(offset);
    r.set_attrSeq(i);
    r.set_isNotNull(a.isNotNull);
    r.InitNullFields();
    variable |= varies;
    offset += varies ? 4 : a.length;
  }

  CatalogArray<CtypesInfo> tupleType;
  CtypesInfo& tuple = tupleType.addNewRec();
  tuple.set_name(name);
  tuple.set_ownerId(owner);
  tuple.set_length(offset);
  tuple.set_category(eTypeCategory::Base);
  tuple.set_numAttr(count);
  tuple.set_isIndexable(true);
  tuple.set_isVariableLength(variable);
  tuple.InitNullFields();

  CatalogArray<CpartitionsInfo> partition;
  CpartitionsInfo& part = partition.addNewRec();
  part.set_strategy(temporary ? ePartStrategy::SELF : ePartStrategy::RANDOM);
  part.set_numFrags(comm->numDatDevs());
  part.set_vdId(DAT_VDID);
  part.InitNullFields();

  // The ids: the relation's first, then the templates' in attribute order.
  const int relId = GetNextRelationId(temporary);
  if (!temporary && relId == 0) return traceError(tarvINTERNAL_OVERFLOW, __FILE__, __LINE__);
  std::vector<int> templateIds;
  // Permanent ids that no row holds yet go back to the sequence, unless
  // another session drew among them (one sequence's ids are consecutive
  // only then) or after them (the sequence checks that).
  auto giveBack = [&](int last) {
    if (last - relId == static_cast<int>(templateIds.size()))
      database.MarkIdRangeAsUsed(false, relId, last);
  };
  for (size_t k = 0; k < templates.size(); ++k) {
    const int id = GetNextTypeId(temporary);
    if (!temporary && id == 0) {
      giveBack(templateIds.empty() ? relId : templateIds.back());
      return traceError(tarvINTERNAL_OVERFLOW, __FILE__, __LINE__);
    }
    templateIds.push_back(id);
  }
  rel.set_relId(relId);
  rel.set_typeId(relId);
  for (size_t k = 0; k < templates.size(); ++k) templates[k][0].set_typeId(templateIds[k]);
  for (int i = 0; i < count; ++i) {
    attributes[i].set_tupleTypeId(relId);
    if (templateOf[i] >= 0) attributes[i].set_attrTypeId(templateIds[templateOf[i]]);
  }
  tuple.set_typeId(relId);
  tuple.set_extentId(relId);
  part.set_storeId(relId);

  if (temporary) {
    // The session's caches are the temporary relation's one home.
    relationsCache.Add(CacheKey(name, relId), relation, true);
    for (size_t k = 0; k < templates.size(); ++k)
      typesCache.Add(CacheKey(templateIds[k]), templates[k], true);
    attributesCache.Add(CacheKey(name), attributes, true);
    typesCache.Add(CacheKey(relId), tupleType, true);
    partitionsCache.Add(CacheKey(name, relId), partition, true);
    takeDrawnTemp(name);
    return 0;
  }

  if (int e = catops.insert(rel, dbName)) {
    giveBack(templateIds.empty() ? relId : templateIds.back());
    return traceError(e, __FILE__, __LINE__);
  }
  // From here on written rows hold the ids until the transaction's abort.
  for (int i = 0; i < count; ++i) {
    if (templateOf[i] >= 0)
      if (int e = catops.insert(templates[templateOf[i]][0], dbName))
        return traceError(e, __FILE__, __LINE__);
    if (int e = catops.insert(attributes[i], dbName)) return traceError(e, __FILE__, __LINE__);
  }
  if (int e = catops.insert(tuple, dbName)) return traceError(e, __FILE__, __LINE__);
  if (int e = catops.insert(part, dbName)) return traceError(e, __FILE__, __LINE__);
  return 0;
}
