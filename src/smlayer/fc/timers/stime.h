// Time values of the thread package and the disk I/O code: an absolute time or
// a duration in seconds and microseconds (stime_t), and the same value printed
// as a duration (sinterval_t). Seconds are held in 64 bits. Absolute times for
// printing come from the wall clock; due times of timers from the monotonic one.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <iosfwd>

// Invariant of every value made by a constructor or by arithmetic (the static
// makers msec/usec/nsec excepted): |tv_usec| <= 999999 and the two parts never
// have opposite signs, so a negative duration is negative in both parts.
class stime_t {
 public:
  stime_t() : _time{0, 0} {}
  stime_t(int64_t sec, int64_t usec);
  stime_t(int32_t sec) : _time{sec, 0} {}
  stime_t(int64_t sec) : _time{sec, 0} {}
  stime_t(double secs);
  stime_t(const timeval& tv);

  bool operator==(const stime_t& r) const {
    return _time.tv_sec == r._time.tv_sec && _time.tv_usec == r._time.tv_usec;
  }
  bool operator!=(const stime_t& r) const { return !(*this == r); }
  bool operator<(const stime_t& r) const {
    return _time.tv_sec < r._time.tv_sec ||
           (_time.tv_sec == r._time.tv_sec && _time.tv_usec < r._time.tv_usec);
  }
  bool operator>(const stime_t& r) const { return r < *this; }
  bool operator<=(const stime_t& r) const { return !(r < *this); }
  bool operator>=(const stime_t& r) const { return !(*this < r); }

  stime_t operator-() const;
  stime_t operator+(const stime_t& r) const;
  stime_t operator-(const stime_t& r) const;
  stime_t& operator+=(const stime_t& r);
  stime_t& operator-=(const stime_t& r);
  stime_t operator*(int n) const;
  stime_t operator*(double d) const;
  stime_t operator/(double d) const { return *this * (1.0 / d); }
  stime_t operator/(int n) const { return *this / static_cast<double>(n); }

  operator double() const;
  operator float() const { return static_cast<float>(static_cast<double>(*this)); }
  operator timeval() const { return _time; }

  // Whole seconds, rounding half a second and more up.
  int64_t secs() const;
  // Truncating conversions. They are 64-bit, so they do not wrap for any
  // time the clocks can give.
  int64_t msecs() const;
  int64_t usecs() const;
  int64_t nsecs() const;

  static stime_t sec(int n) { return stime_t(n); }
  // These three take the parts as given: tv_sec = s + the whole seconds in
  // the count, tv_usec = the remainder; no sign fix is applied.
  static stime_t msec(int ms, int s = 0);
  static stime_t usec(int us, int s = 0);
  static stime_t nsec(int ns, int s = 0);

  // The wall clock (time of day). A failing clock is fatal.
  static stime_t now();
  void gettime();
  // The monotonic clock: the time base of timer due times and of waits,
  // which must not jump when the wall clock is set. A failing clock is fatal.
  static stime_t monotonic();

  // Absolute form: the calendar text of the local time of tv_sec, followed
  // by " and " and the microseconds as a duration when they are not 0.
  void print(std::ostream& o) const;
  // The calendar text of tv_sec alone.
  void ctime(std::ostream& o) const;

 protected:
  // Carries the microseconds fully into seconds, then fixes the signs.
  void normalize();
  // After adding or subtracting two normalized values: at most one second
  // of carry, then the sign fix.
  void _normalize();
  void signs();
  // Duration form: [hh:]mm:ss or plain seconds, then ".uuuuuu" when the
  // microseconds are not 0; a negative value starts with '-'.
  void print_interval(std::ostream& o) const;

  timeval _time;
};

std::ostream& operator<<(std::ostream& o, const stime_t& t);

// A time value that prints as a duration.
class sinterval_t : public stime_t {
 public:
  sinterval_t() = default;
  sinterval_t(double secs) : stime_t(secs) {}
  sinterval_t(int64_t sec) : stime_t(sec) {}
  sinterval_t(int32_t sec) : stime_t(sec) {}
  sinterval_t(const stime_t& t) : stime_t(t) {}
  sinterval_t(const timeval& tv) : stime_t(tv) {}
  sinterval_t(const sinterval_t&) = default;
  sinterval_t& operator=(const sinterval_t&) = default;

  void print(std::ostream& o) const { print_interval(o); }
};

std::ostream& operator<<(std::ostream& o, const sinterval_t& t);
