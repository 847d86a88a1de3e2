// The turns long work gives the other threads and the stops of statements,
// by global transaction id.
#include "statement_stop.h"

#include <chrono>
#include <map>
#include <set>

#include "bpthread.h"
#include "error_manager.h"
#include "error_table.h"
#include "sthread.h"

namespace {

using clock_type = std::chrono::steady_clock;

// One process, one operating-system thread: no lock is needed.
std::map<std::string, std::string> stops;          // the id's bytes, the reason
std::set<std::string> committing;                  // the ids whose commit has begun
std::multimap<std::string, StatementWait*> waits;  // by the id's bytes
unsigned steps = 0;
clock_type::time_point last_turn = clock_type::now();

std::string bytes_of(const gtid_t& g) {
  const uint32_t n = g.length() <= gtid_t::capacity ? g.length() : gtid_t::capacity;
  return std::string(reinterpret_cast<const char*>(g.data_at_offset(0)), n);
}

}  // namespace

int statement_check() {
  if (++steps < statement_check_steps) return 0;
  steps = 0;
  if (clock_type::now() - last_turn < std::chrono::milliseconds(statement_slice_ms)) return 0;
  sthread_t::yield(true);
  last_turn = clock_type::now();
  return statement_given_up();
}

int statement_given_up() {
  if (stops.empty()) return 0;
  bpthread_t* me = bpthread_t::me();
  if (me == nullptr || me->cd == nullptr || me->cd->xct_id.length() == 0) return 0;
  const auto it = stops.find(bytes_of(me->cd->xct_id));
  if (it == stops.end()) return 0;
  IntError(tarvFAILURE) << "the statement was given up: " << it->second << " "
                        << ELoc(__FILE_NAME__, __LINE__);
  return tarvFAILURE;
}

StatementWait::StatementWait(const Endpoint& at, Buffer& wake) : _at(at), _wake(&wake) {
  bpthread_t* me = bpthread_t::me();
  if (me == nullptr || me->cd == nullptr || me->cd->xct_id.length() == 0) return;
  const std::string id = bytes_of(me->cd->xct_id);
  if (stops.count(id) != 0) {
    _stopped = true;
    return;
  }
  _xct = id;
  waits.emplace(id, this);
}

StatementWait::~StatementWait() {
  if (_xct.empty()) return;
  const auto [from, to] = waits.equal_range(_xct);
  for (auto it = from; it != to; ++it) {
    if (it->second != this) continue;
    waits.erase(it);
    return;
  }
}

bool stop_statement(const gtid_t& xct, const std::string& reason) {
  if (xct.length() == 0) return false;
  const std::string id = bytes_of(xct);
  if (committing.count(id) != 0) return false;
  if (!stops.emplace(id, reason).second) return false;
  // A send to a port of this process waits for no credit (a watch's timer
  // stops statements too).
  const auto [from, to] = waits.equal_range(id);
  for (auto it = from; it != to; ++it) {
    EndpointBox none(16);
    it->second->_woken = true;
    (void)it->second->_at.send(*it->second->_wake, none);
  }
  return true;
}

void release_statement(const gtid_t& xct) {
  const std::string id = bytes_of(xct);
  stops.erase(id);
  committing.erase(id);
}

bool statement_commit_begins(const gtid_t& xct) {
  if (xct.length() == 0) return true;
  const std::string id = bytes_of(xct);
  if (stops.count(id) != 0) return false;
  committing.insert(id);
  return true;
}

bool statement_stopped(const gtid_t& xct) { return stops.count(bytes_of(xct)) != 0; }
