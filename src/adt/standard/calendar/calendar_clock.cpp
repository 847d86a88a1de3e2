// The clock of TODAY and NOW.
#include "calendar_clock.h"

namespace calendar_clock {
namespace {

int64_t systemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

Source source = systemSeconds;

}  // namespace

int64_t now() { return source(); }

void setSource(Source s) { source = s != nullptr ? s : systemSeconds; }

bool nowUtc(std::tm& out) {
  const std::time_t t = static_cast<std::time_t>(now());
  return gmtime_r(&t, &out) != nullptr;
}

}  // namespace calendar_clock
