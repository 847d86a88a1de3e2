// Error entries, their printing, and the process-wide registry of error modules.
#include "w_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <ostream>

#include "w_factory.h"

// The rows must stay in the order of the codes without gaps, because error_string() indexes the
// table by the distance from its first code: fcNOTFOUND is 0x10005, so its text is read from row
// 5. A new code needs its row at the same position.
const w_error_info_t w_error_t::error_info[] = {
    {fcINTERNAL, "Internal error"},
    {fcOS, "Operating system error "},
    {fcFULL, "Container is full"},
    {fcEMPTY, "Container is empty"},
    {fcOUTOFMEMORY, "Malloc failed : out of memory "},
    {fcNOTFOUND, "Item not found "},
    {fcNOTIMPLEMENTED, "Feature is not implemented"},
    {fcREADONLY, "Update operation on read-only object"},
    {fcMIXED, "Attempting to mix static and dynamic containers"},
    {fcFOUND, "Item already found"},
    {fcUNKNOWN, "unknown error code"},
    {fcWIN32, "Win32 error"},
};

// Initialised at compile time, so success codes made while other statics are constructed already
// have their entry.
constinit w_error_t w_error_t::_no_error_entry{no_error_tag{}};
w_error_t* const w_error_t::no_error = &w_error_t::_no_error_entry;

// The foundation module is registered before any code runs.
constinit const w_error_info_t* w_error_t::_range_start[max_modules] = {w_error_t::error_info};
// Both ends are codes of the module, hence the + 1: 0x1000B - 0x10000 + 1 = 12 rows.
constinit uint32_t w_error_t::_range_cnt[max_modules] = {fcERRMAX - fcINTERNAL + 1};
constinit const char* w_error_t::_range_name[max_modules] = {"Foundation Classes"};
// Starts at 1 because slot 0 is filled above, which leaves room for nine more modules.
constinit uint32_t w_error_t::_nreg = 1;

namespace {

// Returns a pointer into path and copies nothing: "a/b/errlog.cpp" gives its tail "errlog.cpp". A
// null path gives an empty string, so it can be printed directly.
const char* last_component(const char* path) {
  if (path == nullptr) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

namespace {

// Entries come from their own factory. It is made on first use, so that codes
// raised while statics are constructed find it, and kept for the whole process,
// so that codes released while statics are destroyed still have it.
w_fastnew_t& error_factory() {
  static w_fastnew_t* const factory =
      new w_fastnew_t(sizeof(w_error_t), 32, "w_error_t", __LINE__, __FILE__);
  return *factory;
}

}  // namespace

// An exhausted factory throws, as the global operator new would: make() and
// every w_rc_t built on it rely on getting an entry.
void* w_error_t::operator new(size_t sz) {
  void* p = error_factory().alloc(static_cast<unsigned int>(sz));
  if (!p) throw std::bad_alloc();
  return p;
}

void w_error_t::operator delete(void* p, size_t sz) {
  error_factory().dealloc(p, static_cast<unsigned int>(sz));
}

void* w_error_t::operator new[](size_t sz) {
  // sz is the size of the whole array request, so the size of one element is passed beside it; the
  // matching delete passes the same pair.
  void* p = error_factory().array_alloc(static_cast<unsigned int>(sz), sizeof(w_error_t));
  if (!p) throw std::bad_alloc();
  return p;
}

void w_error_t::operator delete[](void* p, size_t sz) {
  error_factory().array_dealloc(p, static_cast<unsigned int>(sz), sizeof(w_error_t));
}

w_error_t::w_error_t(const char* f, uint32_t l, uint32_t err, w_error_t* next)
    : w_error_t(f, l, err, classify(err), next) {}

// Takes next over without raising its count: the reference the caller held becomes this entry's
// own. The entry itself starts at count 0 until a holder calls _incr_ref().
w_error_t::w_error_t(const char* f, uint32_t l, uint32_t err, int32_t sys_err, w_error_t* next)
    : err_num(err), file(f), line(l), sys_err_num(sys_err), _next(next) {}

w_error_t* w_error_t::make(const char* f, uint32_t l, uint32_t err, w_error_t* next) {
  return new w_error_t(f, l, err, next);
}

w_error_t* w_error_t::make(const char* f, uint32_t l, uint32_t err, int32_t sys_err,
                           w_error_t* next) {
  return new w_error_t(f, l, err, sys_err, next);
}

// errno is read while the entry is being constructed. A caller that saved the value earlier uses
// the overload that takes sys_err.
int32_t w_error_t::classify(uint32_t err) { return err == fcOS ? errno : 0; }

// Reached from _decr_ref() when the last reference goes. It walks the chain in a loop, so freeing
// a long chain doesn't deepen the stack.
void w_error_t::_dangle() {
  if (this == no_error) w_base_t::assert_failed("w_error", 92);
  // Each entry holds one reference to the entry behind it, so a tail that
  // another code still shares (after a push) outlives this head.
  w_error_t* e = this;
  while (e != nullptr) {
    // Must be read before the delete, which ends the life of e.
    w_error_t* next = e->_next;
    delete e;
    // For a chain A, B, C where B is also held by another code, B's count goes from 2 to 1 and the
    // walk stops with only A freed. With a count of 1 it would drop to 0 and B would be freed
    // next. The shared success entry is never counted down here.
    if (next == nullptr || next == no_error || --next->_refcount != 0) break;
    e = next;
  }
}

// Keeps the name and table pointers without copying, so both must live as long as the registry is
// used.
bool w_error_t::insert(const char* name, const w_error_info_t* table, uint32_t count) {
  if (_nreg >= max_modules || table == nullptr) return false;
  const uint64_t first = table[0].err_num;
  // Computed in 64 bits so that a range near the top of the 32-bit codes doesn't wrap to a small
  // end.
  const uint64_t end = first + count;
  for (uint32_t i = 0; i < _nreg; ++i) {
    const uint64_t f = _range_start[i][0].err_num;
    const uint64_t e = f + _range_cnt[i];
    // Both ranges exclude their end. The foundation codes cover 0x10000 up to but not including
    // 0x1000C, so a table starting at 0x1000C fits right behind them and one starting at 0x1000B
    // is refused.
    if (first < e && f < end) return false;
  }
  _range_start[_nreg] = table;
  _range_cnt[_nreg] = count;
  _range_name[_nreg] = name;
  ++_nreg;
  return true;
}

const char* w_error_t::error_string(uint32_t err) {
  if (err == 0) return "no error";
  for (uint32_t i = 0; i < _nreg; ++i) {
    const uint32_t first = _range_start[i][0].err_num;
    // The first test must come before the subtraction, which is unsigned and would wrap for a code
    // below the range.
    if (err >= first && err - first < _range_cnt[i])
      return _range_start[i][err - first].error_string;
  }
  // This call goes one level deep at most, since fcUNKNOWN lies in the foundation range registered
  // from the start.
  return error_string(fcUNKNOWN);
}

const char* w_error_t::module_name(uint32_t err) {
  // Code 0 belongs to no range, so it is answered before the search.
  if (err == 0) return "all modules";
  for (uint32_t i = 0; i < _nreg; ++i) {
    const uint32_t first = _range_start[i][0].err_num;
    if (err >= first && err - first < _range_cnt[i]) return _range_name[i];
  }
  return "unknown module";
}

void w_error_t::print(std::ostream& o) {
  for (uint32_t i = 0; i < _nreg; ++i) {
    const uint32_t first = _range_start[i][0].err_num;
    for (uint32_t j = 0; j < _range_cnt[i]; ++j) {
      const uint32_t code = first + j;
      o << module_name(code) << ":" << code << ":" << error_string(code) << std::endl;
    }
  }
}

void w_error_t::init_errorcodes() {
  if (!insert("Foundation Classes", error_info, fcERRMAX - fcINTERNAL + 1)) {
    std::fprintf(stderr, "w_error_t::init_errorcodes: foundation module refused\n");
    std::abort();
  }
}

void w_error_t::print_error(std::ostream& o) const {
  if (this == no_error) {
    o << "no error";
    return;
  }
  int i = 1;
  for (const w_error_t* e = this; e != nullptr; e = e->_next, ++i) {
    // Stops on a chain that leads back to its head or on an entry that points to itself. A loop
    // among later entries only isn't seen here; the limit below ends it.
    if ((i > 1 && e == this) || e->_next == e) w_base_t::assert_failed("w_error", 262);
    // i counts from 1, so twenty entries are printed and the cut is reported on reaching the
    // twenty-first.
    if (i > max_print) {
      // A long chain is a report worth reading, not a reason to stop.
      o << "(error chain cut: more than " << max_print << " entries)" << std::endl;
      break;
    }
    o << i << ". error in " << last_component(e->file) << ':' << e->line << " "
      << error_string(e->err_num);
    // Only operating-system entries have an errno value worth turning into text.
    if (e->err_num == fcOS) {
      char buf[1024];
      format_unix_error(e->sys_err_num, buf, sizeof buf);
      o << " --- " << buf;
    }
    o << std::endl;
    if (e->_trace_cnt > 0) {
      o << "\tcalled from:" << std::endl;
      for (uint32_t j = 0; j < e->_trace_cnt; ++j) {
        o << "\t" << j << ") " << last_component(e->_trace_file[j]) << ':' << e->_trace_line[j]
          << std::endl;
      }
    }
  }
}

std::ostream& operator<<(std::ostream& o, const w_error_t& e) {
  e.print_error(o);
  return o;
}

int last_unix_error() { return errno; }

void format_unix_error(int err, char* buf, int len) {
  if (buf == nullptr || len <= 0) return;
  const char* msg = std::strerror(err);
  // strncpy adds no terminator when the message fills the space, so the last byte is set
  // separately. With len 1 nothing is copied and the result is an empty string.
  std::strncpy(buf, msg, static_cast<size_t>(len) - 1);
  buf[len - 1] = '\0';
}
