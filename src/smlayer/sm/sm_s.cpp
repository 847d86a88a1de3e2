// Printed forms and static values of log sequence numbers and of page,
// record and extent ids.
#include "sm_s.h"

#include <ostream>

const lpid_t lpid_t::null;
const lpid_t lpid_t::eof;
const lpid_t lpid_t::bof;

std::ostream& operator<<(std::ostream& o, const lsn_t& l) { return o << l.hi() << '.' << l.lo(); }

std::ostream& operator<<(std::ostream& o, const lpid_t& p) {
  return o << "p(" << static_cast<uint16_t>(p.vol()) << '.' << p.store() << '.' << p.page << ")";
}

std::ostream& operator<<(std::ostream& o, const rid_t& r) {
  return o << "r(" << static_cast<uint16_t>(r.pid.vol()) << '.' << r.pid.store() << '.'
           << r.pid.page << '.' << r.slot << ")";
}

std::ostream& operator<<(std::ostream& o, const extid_t& x) {
  return o << "x(" << static_cast<uint16_t>(x.vol) << '.' << x.ext << ")";
}
