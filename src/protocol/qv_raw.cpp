// The bodies carried unread.
#include "qv_raw.h"

QV_UnreadBody_t::~QV_UnreadBody_t() {
  if (!dontFree) delete[] data;
}
