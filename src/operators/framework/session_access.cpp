// The calling thread's session: its descriptor, catalog and facade.
#include "framework/session_access.h"

#include "bpthread.h"
#include "client_desc.h"
#include "facade/session_catalog.h"
#include "save_error.h"
#include "valise.h"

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

void packLoadSettings(Valise& v) {
  const ClientDesc* session = sessionDescriptor();
  v.packAUInt(session != nullptr ? session->ftp_in_addr : 0);
  v.packAnInt(session != nullptr ? session->ftp_port : 0);
  const char* dir = session != nullptr ? session->GetLoadDir() : nullptr;
  v.packAString(dir != nullptr ? dir : "");
}

int unpackLoadSettings(Valise& v) {
  uint32_t addr = 0;
  int32_t port = 0;
  const char* dir = nullptr;
  v.unpackAUInt(addr);
  v.unpackAnInt(port);
  v.unpackAString(dir);
  if (v.error() != 0) return v.error();
  if (BaseClientDesc* cd = bpthread_t::me() != nullptr ? bpthread_t::me()->GetCd() : nullptr) {
    cd->ftp_in_addr = addr;
    cd->ftp_port = port;
    cd->SetLoadDir(dir != nullptr && dir[0] != '\0' ? dir : nullptr);
  }
  return 0;
}
