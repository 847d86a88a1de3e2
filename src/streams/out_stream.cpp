// The base body of OutputStream's write to one destination.
#include "out_stream.h"

int OutputStream::putTuple(const Tuple& t, unsigned) { return putTuple(t); }
