// The call frame of a type-system function and the services object handed
// down with it. A caller fills a frame on its stack with the self value (null
// for a plain function), the argument values and the function identifier,
// and passes it to AdtInfo::dispatch with a result value of its own.
#pragma once

#include <cstdint>

#include "adt_info.h"
#include "func_id.h"

class baseAdt;

class UdfInput {
 public:
  UdfInput() = default;
  // Copies the pointers into an array of the copy's own.
  UdfInput(const UdfInput& o) { *this = o; }
  UdfInput& operator=(const UdfInput& o);
  ~UdfInput() { release(); }

  // Keeps self, funcId and the first numArgs pointers of args (not the
  // values); a count of 0 or below, or no args, makes a frame without
  // arguments. Filling a frame again replaces what it held. Returns 0.
  int init(baseAdt* self, int numArgs, baseAdt** args, AdtInfo::FuncId funcId) {
    release();
    _self = self;
    _funcId = funcId;
    if (numArgs <= 0 || args == nullptr) return 0;
    _args = numArgs <= kInline ? _inline : new baseAdt*[numArgs];
    for (int i = 0; i < numArgs; ++i) _args[i] = args[i];
    _numArgs = numArgs;
    return 0;
  }

  int numArgs() const { return _numArgs; }
  // The i-th argument value from 0; null outside the frame.
  baseAdt* arg(int i) const { return i >= 0 && i < _numArgs ? _args[i] : nullptr; }
  // Null when the frame has no arguments.
  baseAdt** argArray() const { return _args; }
  baseAdt* self() const { return _self; }
  AdtInfo::FuncId funcId() const { return _funcId; }

 private:
  // Calls of up to this many arguments keep them in the frame itself, so a
  // call allocates nothing.
  static constexpr int kInline = 4;

  void release() {
    // Tested first: a frame on the inline array (or none) calls nothing.
    if (_args != nullptr && _args != _inline) delete[] _args;
    _args = nullptr;
    _numArgs = 0;
  }

  baseAdt* _self = nullptr;
  int32_t _numArgs = 0;
  baseAdt** _args = nullptr;  // _inline, an owned array, or null
  AdtInfo::FuncId _funcId = AdtInfo::_bogus;
  // Read only below _numArgs, so never before init fills it.
  baseAdt* _inline[kInline];
};

// Passed by reference down to every function; it carries nothing.
class UdfServices {};

#include "base_adt.h"

// In the header, so a caller's loop over tuples runs the null rule without a
// call of its own; the failure paths stay out of line.
inline int AdtInfo::dispatch(UdfInput& in, baseAdt* result, UdfServices& services) {
  baseAdt* self = in.self();
  if (self != nullptr && self->isNull()) {
    result->setNullFlag(true);
    return 0;
  }
  const int n = in.numArgs();
  for (int i = 0; i < n; ++i) {
    const baseAdt* a = in.arg(i);
    // A frame slot without a value is the caller's fault; it fails the call
    // instead of being read.
    if (a == nullptr) return emptySlot();
    if (a->isNull()) {
      result->setNullFlag(true);
      return 0;
    }
  }
  const int rc =
      self != nullptr ? self->invoke(in, result, services) : invoke(in, result, services);
  if (rc != 0) return dispatchFailed(rc);
  return 0;
}
