// Global, the server's answers to the data types, and the page-space report.
#include "local/global.h"

#include <arpa/inet.h>

#include <iostream>

#include "bpthread.h"
#include "data_source.h"
#include "error.h"
#include "error_manager.h"
#include "interface/sm.h"
#include "local/access_server.h"
#include "qv_comm_server.h"
#include "save_error.h"

namespace {

// The calling thread's descriptor; null off a server thread or for a
// thread without one.
BaseClientDesc* callersDesc() {
  bpthread_t* t = bpthread_t::me();
  return t != nullptr ? t->cd : nullptr;
}

// The hook of the file-transfer source: the address in network order.
bool ftpHelper(unsigned long& address, int& port) {
  port = Global::getTarvFtpPort();
  address = htonl(Global::getTarvFtpHostIpAddr());
  return port != 0;
}

// Between the chunks of a long decompression the loading thread lets the
// others of its process run; off a server thread there are none to wait.
void yieldThread() {
  if (sthread_t::me() != nullptr) sthread_t::yield();
}

}  // namespace

BaseErrorManager* Global::MyErrorManager() { return bpthread_t::callers_error_manager(); }

void Global::Identify(std::ostream& out) {
  if (bpthread_t* t = bpthread_t::me(); t != nullptr) t->PrintThreadId(out);
}

int Global::getTarvFtpPort() {
  const BaseClientDesc* d = callersDesc();
  return d != nullptr ? d->ftp_port : 0;
}

uint32_t Global::getTarvFtpHostIpAddr() {
  const BaseClientDesc* d = callersDesc();
  return d != nullptr ? d->ftp_in_addr : 0;
}

const char* Global::getLoadDir() {
  const BaseClientDesc* d = callersDesc();
  return d != nullptr ? d->GetLoadDir() : nullptr;
}

sockbuf* Global::allocateSockBuf() { return new server_sockbuf; }

void Global::install() {
  BaseErrorManager::SetLookup(&Global::MyErrorManager);
  DataFiles::setLoadDirLookup(&Global::getLoadDir);
  DataFiles::setFtpHelperLookup(&ftpHelper);
  DataFiles::setYield(&yieldThread);
  // Every value made from a type's prototype reaches its records through
  // this server's record access.
  installRecordAccess();
}

int availSpaceOnAPage() {
  sm_config_info_t info;
  w_rc_t rc = os_m::config_info(info);
  if (rc.is_error()) {
    SMError(rc) << ELoc(__FILE_NAME__, __LINE__);
    return tarvSM_ERROR;
  }
  std::cout << "Page Size (" << info.page_size << "), Small Rec Space (" << info.max_small_rec
            << "), Lg Rec data space (" << info.lg_rec_page_space << "), Buffer size ("
            << info.buffer_pool_size << "KB)" << std::endl;
  return static_cast<int>(info.max_small_rec);
}
