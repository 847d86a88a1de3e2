// For the session tests: a session thread that runs a function on a client
// descriptor it borrows, a catalog that records what it is asked, and a
// commit service that answers from a script. Scaffolding only: the catalog
// and the session loop come with their own layers.
#pragma once

#include <deque>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "catalog.h"
#include "client_desc.h"
#include "stack_room.h"
#include "tarv_rectangle.h"
#include "tarvthread.h"

namespace session_testing {

// The parts written one after the other, a blank between two.
template <typename... T>
std::string words(const T&... parts) {
  std::ostringstream o;
  const char* sep = "";
  ((o << sep << parts, sep = " "), ...);
  return o.str();
}

class fn_tarvthread : public tarvthread_t {
 public:
  fn_tarvthread(int id, ClientDesc* d, std::function<void(tarvthread_t&)> body)
      : tarvthread_t(id, d != nullptr ? d->sock : -1), _body(std::move(body)) {
    if (d != nullptr) borrow(d);
  }

 protected:
  void run() override { _body(*this); }

 private:
  std::function<void(tarvthread_t&)> _body;
};

// Runs body on a session thread serving d and waits for it.
// The thread has the stack the server gives its session threads.
inline void run_session(ClientDesc& d, const std::function<void(tarvthread_t&)>& body) {
  sthread_set_min_stack(kStatementStackBytes);
  fn_tarvthread t(3, &d, body);
  W_COERCE(t.fork());
  W_COERCE(t.wait());
}

// Every call as one line: "name relation attr ..."; a call whose line
// starts with fail_on answers fail_code.
class fake_catalog : public Catalog {
 public:
  void FlushCache(bool abort) override { calls.push_back(abort ? "flush abort" : "flush commit"); }
  int addToUniverse(const TarvRectangle& r) override { return call(words("universe", box(r))); }
  int updateExtStats(const char* rel, const Statistics& s) override {
    return call(words("ext", rel, s._objCnt, s._bytesLoaded));
  }
  int getAttrRec(const char* rel, int n, AttrRec& rec) override {
    std::snprintf(rec.name, sizeof rec.name, "a%d", n);
    rec.attrId = n;
    return call(words("attr", rel, n));
  }
  // The session never reads plan text: these only record the call.
  int getExtentRec(const char* rel, ExtentRec&) override { return call(words("extent", rel)); }
  int getAttrRec(const char* rel, const char* attr, AttrRec&) override {
    return call(words("attr", rel, attr));
  }
  using Catalog::getAttrByOffset;
  int getAttrByOffset(ExtentRec& rel, int offset, AttrRec&) override {
    return call(words("offset", rel.name, offset));
  }
  int getPartitionInfo(const char* rel, PartRec&) override { return call(words("parts", rel)); }
  int associateStoreWithExtent(const char* store, const char* rel) override {
    return call(words("store", store, rel));
  }
  int updateIndexStats(const char* rel, const char* attr, MinMaxVal min, MinMaxVal max,
                       int unique) override {
    return call(words("minmax", rel, attr, min.GetInt(), max.GetInt(), unique));
  }
  int updateIndexStats(const char* rel, const char* attr, int unique) override {
    return call(words("unique", rel, attr, unique));
  }
  int updateIndexStats(const char* rel, const char* attr, const TarvRectangle& r) override {
    return call(words("box", rel, attr, box(r)));
  }
  int cleanUp(bool) override { return call("clean up"); }
  // Answered from held, not recorded.
  int extentExists(const char* rel, bool& exists, ExtentRec&) override {
    exists = held.count(rel) != 0;
    return 0;
  }

  std::vector<std::string> calls;
  std::set<std::string> held;  // the relations extentExists finds
  std::string fail_on;         // empty: nothing fails
  int fail_code = tarvEXT_NOT_FOUND;

 private:
  static std::string box(const TarvRectangle& r) {
    std::ostringstream o;
    o << r.xlo() << "," << r.ylo() << "," << r.xhi() << "," << r.yhi();
    return o.str();
  }
  int call(const std::string& line) {
    calls.push_back(line);
    return !fail_on.empty() && line.rfind(fail_on, 0) == 0 ? fail_code : 0;
  }
};

// Answers new_tid with "g1", "g2", ...; commit and finish_commit with the
// next scripted result (success once the script is used up). Every call is
// recorded.
class fake_commit_service : public commit_service_t {
 public:
  fake_commit_service() { tarvthread_t::set_commit_service(this); }
  ~fake_commit_service() override { tarvthread_t::set_commit_service(nullptr); }
  fake_commit_service(const fake_commit_service&) = delete;
  fake_commit_service& operator=(const fake_commit_service&) = delete;

  w_rc_t new_tid(gtid_t& id) override {
    if (fail_new_tid) return RC(fcINTERNAL);
    std::ostringstream g;
    g << "g" << ++ids;
    id = gtid_t(g.str().c_str());
    return RCOK;
  }
  w_rc_t commit(const gtid_t& id, int n, const server_handle_t* p) override {
    std::ostringstream line;
    line << "commit " << text(id);
    for (int i = 0; i < n; ++i) line << " " << name(p[i]);
    calls.push_back(line.str());
    return next();
  }
  w_rc_t finish_commit(const gtid_t& id) override {
    calls.push_back(words("finish", text(id)));
    return next();
  }

  std::deque<uint32_t> script;  // error numbers; 0 for success
  std::vector<std::string> calls;
  bool fail_new_tid = false;
  int ids = 0;

 private:
  w_rc_t next() {
    if (script.empty()) return RCOK;
    const uint32_t e = script.front();
    script.pop_front();
    return e == 0 ? RCOK : RC(e);
  }
  static std::string text(const gtid_t& g) {
    return std::string(reinterpret_cast<const char*>(g.data_at_offset(0)), g.length());
  }
  // A participant name: its 4 big-endian bytes in hexadecimal.
  static std::string name(const server_handle_t& h) {
    std::ostringstream o;
    o << std::hex;
    for (uint32_t i = 0; i < h.length(); ++i) {
      o << (*h.data_at_offset(i) >> 4) << (*h.data_at_offset(i) & 15);
    }
    return o.str();
  }
};

}  // namespace session_testing
