// The facade's creation of relations, views and stored procedures in the
// open database: the open test and the name's length before the catalog
// object writes the rows, and a relation shaped like another, its
// attributes made nullable and its partitioning copied.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "facade/session_catalog.h"
#include "save_error.h"

namespace {

// Names are held in 80-byte fields (ExtentRec, AttrDesc, the listings'
// buffers): a longer one would be stored but never found again whole.
int nameTooLong(const char* name, int line) {
  if (name == nullptr || strnlen(name, ExtentRec::name_size) < ExtentRec::name_size) return 0;
  IntError(tarvBAD_PARAMS) << "the name " << std::string(name).substr(0, 40)
                           << "... is longer than " << ExtentRec::name_size - 1 << " bytes "
                           << ELoc(__FILE_NAME__, line);
  return tarvBAD_PARAMS;
}

// A relation's name keys its attributes' stores ("<relation>%<attribute>"),
// which are split at the first "%": a name holding one would be read back as
// another relation's.
int nameHoldsPercent(const char* name, int line) {
  if (name == nullptr || std::strchr(name, '%') == nullptr) return 0;
  IntError(tarvBAD_PARAMS) << "the relation name " << name << " holds '%', which divides the keys "
                           << "of its attributes' stores " << ELoc(__FILE_NAME__, line);
  return tarvBAD_PARAMS;
}

}  // namespace

int SessionCatalog::createExtent(const char* name, int n, const AttrDesc* attrs, bool temporary) {
  if (int e = notOpen(__LINE__)) return e;
  if (int e = nameTooLong(name, __LINE__)) return e;
  if (int e = nameHoldsPercent(name, __LINE__)) return e;
  if (int e = newCatalog->createExtent(name, n, attrs, temporary))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::createExtent(const char* name, const char* like, bool temporary) {
  ExtentRec src;
  if (int e = getExtentRec(like, src)) return traceError(e, __FILE__, __LINE__);
  std::vector<AttrDesc> descs(static_cast<size_t>(src.attrCnt > 0 ? src.attrCnt : 0));
  for (int i = 0; i < src.attrCnt; ++i) {
    AttrRec attr;
    if (int e = getNthAttrOfExtent(src, i, attr)) return traceError(e, __FILE__, __LINE__);
    AttrDesc& d = descs[static_cast<size_t>(i)];
    d.type = attr.type;
    std::snprintf(d.name, sizeof d.name, "%.*s", AttrDesc::name_size - 1, attr.name);
    d.length = attr.type.getSize();
    // Every attribute of the copy may be null, whatever the source says.
    d.isNotNull = false;
  }
  if (int e = createExtent(name, src.attrCnt, descs.data(), temporary))
    return traceError(e, __FILE__, __LINE__);
  PartRec part = PartRec::null;
  if (int e = getPartitionInfo(like, part)) return traceError(e, __FILE__, __LINE__);
  if (int e = setPartitionInfo(name, part)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::createView(const char* name, int n, const AttrDesc* attrs, bool updatable,
                               const char* source, const char* op, const char* plan) {
  if (int e = notOpen(__LINE__)) return e;
  if (int e = nameTooLong(name, __LINE__)) return e;
  if (int e = nameHoldsPercent(name, __LINE__)) return e;
  if (int e = newCatalog->createView(name, n, attrs, updatable, source, op, plan))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int SessionCatalog::createProcedure(const char* name, int n, const AttrDesc* attrs, int numArgs,
                                    const AdtInfo::AttrType* argTypes, const char* source,
                                    const char* op, const char* plan) {
  if (int e = notOpen(__LINE__)) return e;
  if (int e = nameTooLong(name, __LINE__)) return e;
  if (int e = newCatalog->createProcedure(name, n, attrs, numArgs, argTypes, source, op, plan))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}
