// Arithmetic, clocks and printed forms of the time values.
#include "stime.h"

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ostream>

#include "w_rc.h"

namespace {

// Keeps a time as seconds and microseconds that share one sign, and converts, combines and prints
// such pairs. Public constructors with a microsecond or double argument and multiplication by an
// integer use the full normalize(); += and -= use the cheaper _normalize(), and + and - build on
// them. Multiplication by a double goes through a double number of seconds and back. The msec,
// usec and nsec makers and the clock readers fill the parts directly. Printing splits into
// calendar text from ctime and a duration from print_interval, which print joins.
constexpr int64_t kUsecPerSec = 1000000;

// Parts of a value built from a double number of seconds: whole seconds
// truncated toward zero, and the rest rounded to the nearest microsecond
// (truncating it would turn 2.3 into 2.299999, as 0.3 has no exact double).
timeval from_double(double secs) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(secs);
  // Rounding can yield a full 1000000, as for 0.9999996 seconds, so the caller must normalize the
  // result.
  tv.tv_usec = static_cast<suseconds_t>(
      std::llround((secs - static_cast<double>(tv.tv_sec)) * static_cast<double>(kUsecPerSec)));
  return tv;
}

// Negating in unsigned arithmetic also works for the smallest int64_t, whose positive counterpart
// does not fit the signed type.
uint64_t magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// A clock that cannot be read leaves the process without a time base.
[[noreturn]] void clock_failed() { W_FATAL(fcOS); }

}  // namespace

stime_t::stime_t(int64_t sec, int64_t usec) : _time{sec, usec} { normalize(); }

stime_t::stime_t(double secs) : _time(from_double(secs)) { normalize(); }

stime_t::stime_t(const timeval& tv) : _time(tv) { normalize(); }

// Moves one second between the parts when their signs differ: (1, -300000) becomes (0, 700000) and
// (-1, 300000) becomes (0, -700000). The microseconds must already be below one second in size, or
// a single step would not be enough. A zero part has no sign and needs no change.
void stime_t::signs() {
  if (_time.tv_sec != 0 && _time.tv_usec != 0 && ((_time.tv_sec < 0) != (_time.tv_usec < 0))) {
    if (_time.tv_sec < 0) {
      _time.tv_sec += 1;
      _time.tv_usec -= kUsecPerSec;
    } else {
      _time.tv_sec -= 1;
      _time.tv_usec += kUsecPerSec;
    }
  }
}

void stime_t::normalize() {
  // Division truncates toward zero, so the remainder keeps its sign: (-2, -1500000) carries -1 and
  // becomes (-3, -500000).
  const int64_t carry = _time.tv_usec / kUsecPerSec;
  if (carry != 0) {
    _time.tv_sec += carry;
    _time.tv_usec -= carry * kUsecPerSec;
  }
  signs();
}

// Two parts of at most 999999 add up to at most 1999998 in size, so one carry is enough. Operands
// with larger microseconds would break this.
void stime_t::_normalize() {
  if (_time.tv_usec >= kUsecPerSec) {
    _time.tv_sec += 1;
    _time.tv_usec -= kUsecPerSec;
  } else if (_time.tv_usec <= -kUsecPerSec) {
    _time.tv_sec -= 1;
    _time.tv_usec += kUsecPerSec;
  }
  signs();
}

stime_t stime_t::operator-() const {
  stime_t r;
  r._time.tv_sec = -_time.tv_sec;
  r._time.tv_usec = -_time.tv_usec;
  return r;
}

stime_t& stime_t::operator+=(const stime_t& r) {
  _time.tv_sec += r._time.tv_sec;
  _time.tv_usec += r._time.tv_usec;
  _normalize();
  return *this;
}

stime_t& stime_t::operator-=(const stime_t& r) {
  _time.tv_sec -= r._time.tv_sec;
  _time.tv_usec -= r._time.tv_usec;
  _normalize();
  return *this;
}

stime_t stime_t::operator+(const stime_t& r) const {
  stime_t t(*this);
  return t += r;
}

stime_t stime_t::operator-(const stime_t& r) const {
  stime_t t(*this);
  return t -= r;
}

stime_t stime_t::operator*(int n) const {
  stime_t t;
  t._time.tv_sec = _time.tv_sec * n;
  t._time.tv_usec = _time.tv_usec * n;
  // The product can hold many seconds of microseconds, 400000 * 5 being two, so the single carry
  // of _normalize() would not do.
  t.normalize();
  return t;
}

stime_t stime_t::operator*(double d) const { return stime_t(static_cast<double>(*this) * d); }

stime_t::operator double() const {
  return static_cast<double>(_time.tv_sec) +
         static_cast<double>(_time.tv_usec) / static_cast<double>(kUsecPerSec);
}

int64_t stime_t::secs() const { return _time.tv_sec + (_time.tv_usec > 499999 ? 1 : 0); }

int64_t stime_t::msecs() const { return _time.tv_sec * 1000 + _time.tv_usec / 1000; }

int64_t stime_t::usecs() const { return _time.tv_sec * kUsecPerSec + _time.tv_usec; }

int64_t stime_t::nsecs() const { return _time.tv_sec * 1000000000 + _time.tv_usec * 1000; }

stime_t stime_t::msec(int ms, int s) {
  stime_t t;
  // With ms = -1500 and s = 3 the parts become 2 and -500000. The mixed signs stay until later
  // arithmetic normalizes them, and == compares the raw parts.
  t._time.tv_sec = s + ms / 1000;
  t._time.tv_usec = (ms % 1000) * 1000;
  return t;
}

stime_t stime_t::usec(int us, int s) {
  stime_t t;
  t._time.tv_sec = s + us / 1000000;
  t._time.tv_usec = us % 1000000;
  return t;
}

stime_t stime_t::nsec(int ns, int s) {
  stime_t t;
  t._time.tv_sec = s + ns / 1000000000;
  t._time.tv_usec = (ns % 1000000000) / 1000;
  return t;
}

void stime_t::gettime() {
  if (gettimeofday(&_time, nullptr) != 0) clock_failed();
}

stime_t stime_t::now() {
  stime_t t;
  t.gettime();
  return t;
}

stime_t stime_t::monotonic() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) clock_failed();
  // The monotonic clock counts from an unspecified start, so its values can be compared with each
  // other but not with now() or printed as a date.
  stime_t t;
  t._time.tv_sec = ts.tv_sec;
  t._time.tv_usec = ts.tv_nsec / 1000;
  return t;
}

void stime_t::ctime(std::ostream& o) const {
  // The reentrant calls: the static buffers of localtime and asctime would be
  // shared with every other user in the process.
  const time_t secs = _time.tv_sec;
  tm local;
  char text[64];
  if (localtime_r(&secs, &local) == nullptr || asctime_r(&local, text) == nullptr) {
    // A year the calendar cannot express: show the raw count instead.
    o << static_cast<long long>(secs);
    return;
  }
  // asctime_r ends its text with a newline, which is cut off so that print can append to the same
  // line.
  char* end = text;
  while (*end != '\0' && *end != '\n') ++end;
  o.write(text, end - text);
}

void stime_t::print(std::ostream& o) const {
  ctime(o);
  if (_time.tv_usec != 0) {
    o << " and ";
    stime_t(0, _time.tv_usec).print_interval(o);
  }
}

void stime_t::print_interval(std::ostream& o) const {
  // One minus sign serves the whole text because both parts share their sign; the digits are then
  // taken from the magnitudes.
  const bool negative = _time.tv_sec < 0 || _time.tv_usec < 0;
  const uint64_t sec = magnitude(_time.tv_sec);
  const uint64_t usec = magnitude(_time.tv_usec);
  // Hours are not reduced to days: 360000 seconds print as 100:00:00.
  const uint64_t hours = sec / 3600;
  const unsigned minutes = static_cast<unsigned>(sec / 60 % 60);
  const unsigned seconds = static_cast<unsigned>(sec % 60);
  char buf[64];
  int n;
  if (hours > 0) {
    n = std::snprintf(buf, sizeof buf, "%s%02llu:%02u:%02u", negative ? "-" : "",
                      static_cast<unsigned long long>(hours), minutes, seconds);
  } else if (minutes > 0) {
    n = std::snprintf(buf, sizeof buf, "%s%02u:%02u", negative ? "-" : "", minutes, seconds);
  } else {
    n = std::snprintf(buf, sizeof buf, "%s%u", negative ? "-" : "", seconds);
  }
  if (usec != 0) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%06llu",
                       static_cast<unsigned long long>(usec));
  }
  o.write(buf, n);
}

std::ostream& operator<<(std::ostream& o, const stime_t& t) {
  t.print(o);
  return o;
}

// print is not virtual, so this overload is what selects the duration form. The same object passed
// as a stime_t reference prints as calendar text.
std::ostream& operator<<(std::ostream& o, const sinterval_t& t) {
  t.print(o);
  return o;
}
