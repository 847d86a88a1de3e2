// Printing of links and lists, the untyped part of the intrusive lists; the
// typed operations are inline in w_list.h.
#include "w_list.h"

#include <iostream>

std::ostream& operator<<(std::ostream& o, const w_link_t& l) {
  return o << "_list = " << static_cast<const void*>(l.member_of()) << '\n'
           << "_next = " << static_cast<const void*>(l.next()) << '\n'
           << "_prev = " << static_cast<const void*>(l.prev());
}

void w_list_base_t::dump() const {
  std::cout << "_tail = " << _tail << '\n'
            << "_cnt = " << _cnt << '\n'
            << "_adj = " << _adj << '\n';
}
