// Out-of-line parts of w_rc_t: pushing, printing and the fatal stop.
#include "w_rc.h"

#include <cstdlib>
#include <iostream>

bool w_rc_t::do_check = true;

w_rc_t& w_rc_t::push(const char* file, uint32_t line, uint32_t err) {
  w_error_t* old = _ptr.ptr();
  // The new entry takes over this code's reference to the old head.
  w_error_t* e = w_error_t::make(file, line, err, old == w_error_t::no_error ? nullptr : old);
  e->_incr_ref();
  _ptr.set_val(e);
  return *this;
}

void w_rc_t::fatal() const {
  std::cerr << "fatal error:" << std::endl << *this << std::endl;
  std::abort();
}

void w_rc_t::error_not_checked() const {
  std::cerr << "Error not checked: rc=" << *this << std::endl;
}

std::ostream& operator<<(std::ostream& o, const w_rc_t& rc) {
  rc._ptr.set_flag();
  rc._ptr->print_error(o);
  return o;
}
