// w_threadnew_t: heap allocation with a count of the bytes in use.
#include "lanecache.h"

// Sends single and array requests to the general heap and keeps one running byte total for both,
// which vtable_collect writes after the base class has filled its own cells.
void w_threadnew_t::vtable_collect(vtable_info_t& t) const {
  w_factory_t::vtable_collect(t);
  t.set_string(10, "thread");
  t.set_uint(11, static_cast<unsigned int>(sizeof(w_threadnew_t)));
  t.set_uint(15, _bytes_in_use);
}

void* w_threadnew_t::_alloc(unsigned int size) {
  void* p = global_alloc(size);
  // A null result adds nothing, so the total covers only blocks handed out.
  if (p != nullptr) _bytes_in_use += size;
  return p;
}

void w_threadnew_t::_dealloc(void* p, unsigned int size) {
  _bytes_in_use -= size;
  global_free(p);
}

void* w_threadnew_t::_array_alloc(unsigned int size, int) {
  void* p = global_alloc(size);
  if (p != nullptr) _bytes_in_use += size;
  return p;
}

void w_threadnew_t::_array_dealloc(void* p, unsigned int size, int) {
  _bytes_in_use -= size;
  global_free(p);
}
