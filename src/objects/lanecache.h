// w_threadnew_t: an allocation factory of kind "thread" that takes its
// memory from the general heap through w_factory_t and counts the bytes in
// use, which its row of the factories' statistics table shows in cell 15.
// A stand-alone object: neither program links it.
#pragma once

#include <cstdint>

#include "w_factory.h"

class w_threadnew_t : public w_factory_t {
 public:
  w_threadnew_t(unsigned long elem_sz, const char* typname, int line, const char* file)
      : w_factory_t(elem_sz, typname, line, file) {}
  ~w_threadnew_t() override = default;

  // Cells 0 to 9 as every factory, then "thread" in 10, this object's size
  // in 11 and the bytes in use in 15.
  void vtable_collect(vtable_info_t& t) const override;
  void _check() const override {}

  uint32_t bytes_in_use() const { return _bytes_in_use; }

 protected:
  // The count follows the sizes the callers pass: it is back at 0 once all
  // is released with the sizes it was taken with.
  void* _alloc(unsigned int size) override;
  void _dealloc(void* p, unsigned int size) override;
  void* _array_alloc(unsigned int size, int elem_size) override;
  void _array_dealloc(void* p, unsigned int size, int elem_size) override;

 private:
  uint32_t _bytes_in_use = 0;
};
