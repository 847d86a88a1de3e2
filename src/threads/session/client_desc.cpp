// ClientDesc, its schema cache and its statistics entries.
#include "client_desc.h"

#include <cstring>

#include "error_manager.h"
#include "monitor_event.h"
#include "sfile.h"

namespace {

// Copies text into a field of `size` characters when it fits with its NUL.
bool fits(char* field, int size, const char* text) {
  if (text == nullptr) return false;
  const size_t n = std::strlen(text);
  // The NUL needs a byte too: with size 80, 79 characters pass and 80 are refused before the field
  // is touched.
  if (n >= static_cast<size_t>(size)) return false;
  std::memcpy(field, text, n + 1);
  return true;
}

}  // namespace

bool AttrSchemaCache::set(int i, AttrRec* schema) {
  if (i < 0 || i >= slots) {
    // Ownership passes even on failure, so the caller must not free schema after either result.
    delete[] schema;
    return false;
  }
  delete[] _schemas[i];
  _schemas[i] = schema;
  return true;
}

bool AttrSchemaCache::setExprs(int i, void* schema, Free free) {
  if (i < 0 || i >= slots) {
    if (schema != nullptr && free != nullptr) free(schema);
    return false;
  }
  Owned& o = _exprs[i];
  // The old schema goes through its own free function, so this runs before both members are
  // overwritten.
  if (o.schema != nullptr && o.free != nullptr) o.free(o.schema);
  o.schema = schema;
  o.free = free;
  return true;
}

void AttrSchemaCache::clear() {
  for (AttrRec*& s : _schemas) {
    delete[] s;
    // Nulling lets clear run twice, as when ~ClientDesc calls it before the cache's own destructor
    // does.
    s = nullptr;
  }
  for (Owned& o : _exprs) {
    if (o.schema != nullptr && o.free != nullptr) o.free(o.schema);
    o = Owned{};
  }
}

bool stats_entry_t::setName(const char* name) {
  if (fits(resultExtentName, name_size, name)) return true;
  // A refused copy leaves the previous name in place, so it is emptied here.
  resultExtentName[0] = '\0';
  return false;
}

ClientDesc::ClientDesc(int s) : BaseClientDesc(0), sock(s), qprocGlobVars(new Aglob_vars_t) {
  em->Reset();
  qprocGlobVars->no_secondary_joins = 1;
}

ClientDesc::~ClientDesc() {
  for (stats_entry_t* e : stats_queue) delete e;
  stats_queue.clear();
  // Deleting qevent and shdl needs their complete types, which the header only forward-declares.
  delete qevent;
  delete shdl;
  delete qprocGlobVars;
  schemaCache.clear();
}

bool ClientDesc::SetAuthId(const char* id) { return fits(authId, auth_id_size, id); }
