// The facade's views and the temporary relations that views, derived tables
// and scalar sub-queries are read into while a statement is checked: each
// call goes to the backend, whose default refuses it (internal error 5).
#include <cstring>
#include <string>

#include "core/new_catalog.h"
#include "error.h"
#include "sql/catalog/acat.h"
#include "save_error.h"

namespace {

// The line comes from the caller, since __LINE__ written here would record the same place for each
// refusal.
int not_supported(int line) {
  (void)saveError(tarvNOT_IMPLEMENTED, __FILE_NAME__, line);
  ExplainError() << "this catalog keeps no views or temporary relations";
  return tarvNOT_IMPLEMENTED;
}

}  // namespace

int AcatBackend::create_view(const char*, int, const AttrDesc*, const char*) {
  return not_supported(__LINE__);
}
// The answer is set even though the call fails, so a caller's variable is never left unset.
int AcatBackend::is_view(const char*, bool& answer) {
  answer = false;
  return not_supported(__LINE__);
}
int AcatBackend::view_source(const char*, std::string& source) {
  source.clear();
  return not_supported(__LINE__);
}
int AcatBackend::temporary_name(char* buffer, int length) {
  // The length is tested too: a buffer of length 0 has no room even for the terminator.
  if (buffer != nullptr && length > 0) buffer[0] = '\0';
  return not_supported(__LINE__);
}
int AcatBackend::create_rel_like(const char*, const char*, bool) { return not_supported(__LINE__); }

int Acat_t::create_view(const char* view, int count, const AttrDesc* attrs, const char* source) {
  if (int e = backend().create_view(view, count, attrs, source))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

int Acat_t::is_view(const char* rel, bool& answer) {
  // Cleared here as well, because a backend may fail before it writes the answer.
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

// The new relation is modelled on like; the backend's call for this is create_rel_like, and its
// code goes through traceError on failure.
int Acat_t::create_rel_as(const char* rel, const char* like, bool temporary) {
  if (int e = backend().create_rel_like(rel, like, temporary))
    return traceError(e, __FILE__, __LINE__);
  return 0;
}

// Decided from the name alone, without the backend: it must begin with the whole mark. A name
// shorter than the mark differs at its terminator, and a null name is not temporary.
bool Acat_t::is_temporary_name(const char* rel) {
  const char* mark = NewCatalog::kTempMark;
  return rel != nullptr && std::strncmp(rel, mark, std::strlen(mark)) == 0;
}
