// The clock the date and time types read for TODAY and NOW: the system's
// UTC seconds by default, replaceable so that tests do not depend on the
// wall clock.
#pragma once

#include <cstdint>
#include <ctime>

namespace calendar_clock {

// Seconds since 1970-01-01 00:00:00 UTC.
using Source = int64_t (*)();

// The clock in force (the system's unless a test replaced it).
int64_t now();
// Replaces the clock; null puts the system's back. Not for use while other
// threads read the clock.
void setSource(Source s);

// now() broken down as UTC, into out; false when the system cannot.
bool nowUtc(std::tm& out);

}  // namespace calendar_clock
