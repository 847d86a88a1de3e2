// The calling thread's session: its descriptor, catalog and facade.
#include "framework/session_access.h"

#include "bpthread.h"
#include "client_desc.h"
#include "facade/session_catalog.h"
#include "save_error.h"

Catalog* threadCatalog() {
  bpthread_t* t = bpthread_t::me();
  return t != nullptr && t->GetCd() != nullptr ? t->GetCd()->catObj : nullptr;
}

SessionCatalog* sessionCatalog() { return dynamic_cast<SessionCatalog*>(threadCatalog()); }

int openDatabaseName(const char*& name) {
  const Catalog* cat = threadCatalog();
  name = cat != nullptr ? cat->name() : nullptr;
  if (name == nullptr || name[0] == '\0') {
    name = nullptr;
    return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  }
  return 0;
}

ClientDesc* sessionDescriptor() {
  bpthread_t* t = bpthread_t::me();
  return t != nullptr ? dynamic_cast<ClientDesc*>(t->GetCd()) : nullptr;
}
