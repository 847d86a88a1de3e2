// The turns long work gives the other threads and the stops of statements,
// by global transaction id.
#include "statement_stop.h"

#include <chrono>
#include <map>

#include "bpthread.h"
#include "error_manager.h"
#include "error_table.h"
#include "sthread.h"

namespace {

using clock_type = std::chrono::steady_clock;

// One process, one operating-system thread: no lock is needed.
std::map<std::string, std::string> stops;  // the id's bytes, the reason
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
  if (stops.empty()) return 0;
  bpthread_t* me = bpthread_t::me();
  if (me == nullptr || me->cd == nullptr || me->cd->xct_id.length() == 0) return 0;
  const auto it = stops.find(bytes_of(me->cd->xct_id));
  if (it == stops.end()) return 0;
  IntError(tarvFAILURE) << "the statement was given up: " << it->second << " "
                        << ELoc(__FILE_NAME__, __LINE__);
  return tarvFAILURE;
}

void stop_statement(const gtid_t& xct, const std::string& reason) {
  if (xct.length() == 0) return;
  stops.emplace(bytes_of(xct), reason);
}

void release_statement(const gtid_t& xct) { stops.erase(bytes_of(xct)); }

bool statement_stopped(const gtid_t& xct) { return stops.count(bytes_of(xct)) != 0; }
