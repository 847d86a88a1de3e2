// The empty tuple an evaluation is given for an input it does not have.
#pragma once

#include "tuple.h"

inline const Tuple& noTuple() {
  static const Tuple none;
  return none;
}
