// The calling thread's session: its descriptor, catalog and facade.
#include "framework/session_access.h"

#include "bpthread.h"
#include "client_desc.h"
#include "facade/session_catalog.h"

Catalog* threadCatalog() {
  bpthread_t* t = bpthread_t::me();
  return t != nullptr && t->GetCd() != nullptr ? t->GetCd()->catObj : nullptr;
}

SessionCatalog* sessionCatalog() { return dynamic_cast<SessionCatalog*>(threadCatalog()); }

ClientDesc* sessionDescriptor() {
  bpthread_t* t = bpthread_t::me();
  return t != nullptr ? dynamic_cast<ClientDesc*>(t->GetCd()) : nullptr;
}
