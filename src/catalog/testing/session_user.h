// For tests and benchmarks: the calling server thread as a logged-in
// session, its descriptor a session descriptor with an authorization id and
// a catalog, put back as it was when the object goes.
#pragma once

#include "bpthread.h"
#include "session/client_desc.h"

namespace catalog_testing {

class SessionUser {
 public:
  // user: the authorization id (empty: nobody logged in); catalog: the
  // session's catObj (not owned).
  SessionUser(const char* user, Catalog* catalog)
      : _thread(bpthread_t::me()), _previous(_thread->cd) {
    desc.catObj = catalog;
    as(user);
    _thread->cd = &desc;
  }
  ~SessionUser() { _thread->cd = _previous; }
  SessionUser(const SessionUser&) = delete;
  SessionUser& operator=(const SessionUser&) = delete;

  void as(const char* user) {
    desc.authId[0] = '\0';
    (void)desc.SetAuthId(user);
  }

  ClientDesc desc{-1};

 private:
  bpthread_t* _thread;
  BaseClientDesc* _previous;
};

}  // namespace catalog_testing
