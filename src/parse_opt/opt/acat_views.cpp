// The facade's views and the temporary relations that views, derived tables
// and scalar sub-queries are read into while a statement is checked: each
// call goes to the backend, whose default refuses it (internal error 5);
// a relation shaped like another is made by the relation's plan node.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/new_catalog.h"
#include "error.h"
#include "opt/acat.h"
#include "save_error.h"

namespace {

int not_supported(int line) {
  (void)saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, line);
  ExplainError() << "this catalog keeps no views or temporary relations";
  return tarvNOT_IMPLEMENTED;
}

}  // namespace

int AcatBackend::create_view(const char*, int, const AttrDesc*, const char*) {
  return not_supported(__LINE__);
}
int AcatBackend::is_view(const char*, bool& answer) {
  answer = false;
  return not_supported(__LINE__);
}
int AcatBackend::view_source(const char*, std::string& source) {
  source.clear();
  return not_supported(__LINE__);
}
int AcatBackend::temporary_name(char* buffer, int length) {
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  return not_supported(__LINE__);
}

int Acat_t::create_view(const char* view, int count, const AttrDesc* attrs, const char* source) {
  if (int e = backend().create_view(view, count, attrs, source))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int Acat_t::is_view(const char* rel, bool& answer) {
  answer = false;
  if (int e = backend().is_view(rel, answer)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int Acat_t::view_source(const char* view, std::string& source) {
  if (int e = backend().view_source(view, source)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

int Acat_t::temporary_name(char* buffer, int length) {
  if (int e = backend().temporary_name(buffer, length)) return traceError(e, __FILE__, __LINE__);
  return 0;
}

// Made as CREATE TABLE makes a relation, by its plan node: the relation
// lies on the data disks as they are now, with a store on each, so that a
// scan over its placement finds one on every disk whichever of them its
// tuples reach. like's own partitioning is not copied: a view's row keeps
// the data disks of its creation, which may have been extended since.
int Acat_t::create_rel_as(const char* rel, const char* like, bool temporary) {
  ExtentRec src;
  if (int e = backend().extent(like, src)) return traceError(e, __FILE__, __LINE__);
  std::vector<AttrDesc> attrs(static_cast<size_t>(src.attrCnt > 0 ? src.attrCnt : 0));
  for (int i = 0; i < src.attrCnt; ++i) {
    AttrRec attr;
    if (int e = backend().nth_attribute(src, i, attr)) return traceError(e, __FILE__, __LINE__);
    AttrDesc& d = attrs[static_cast<size_t>(i)];
    d.type = attr.type;
    std::snprintf(d.name, sizeof d.name, "%.*s", AttrDesc::name_size - 1, attr.name);
    d.length = attr.type.getSize();
    d.isNotNull = attr.isNotNull;
  }
  if (int e = create_rel(rel, src.attrCnt, attrs.data(), temporary, nullptr, 0, nullptr, nullptr))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

bool Acat_t::is_temporary_name(const char* rel) {
  const char* mark = NewCatalog::kTempMark;
  return rel != nullptr && std::strncmp(rel, mark, std::strlen(mark)) == 0;
}
