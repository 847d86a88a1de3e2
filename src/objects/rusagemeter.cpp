// rusagemeter: the samples, their differences and the report.
#include "rusagemeter.h"

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <utility>

// Takes paired samples of the wall clock and getrusage and derives every figure from stop minus
// start. start comes first, then the work, then stop with the iteration count; the accessors and
// print compute from the stored samples on each call. The count doubles as the mark of a finished
// measurement: start zeroes it, and print reports an error while it is 0.
void rusagemeter::start() {
  _iterations = 0;
  gettimeofday(&_start_time, nullptr);
  getrusage(_who, &_start_usage);
}

void rusagemeter::stop(int iterations) {
  gettimeofday(&_stop_time, nullptr);
  getrusage(_who, &_stop_usage);
  _iterations = iterations > 0 ? iterations : 0;
}

// The arithmetic is done in 64 bits and cut to 32, which is the signed
// 32-bit result with its wrap, without the undefined overflow.
int rusagemeter::micros(const timeval& a, const timeval& b) {
  // From 10.9 s to 12.1 s this is 2 * 1000000 + (100000 - 900000) = 1200000; the negative
  // microsecond part needs no separate borrow.
  const int64_t us = (static_cast<int64_t>(b.tv_sec) - a.tv_sec) * 1000000 +
                     (static_cast<int64_t>(b.tv_usec) - a.tv_usec);
  // A span of 2148 s, 2148000000 us, comes out as -2146967296.
  return static_cast<int32_t>(static_cast<uint32_t>(us));
}

int rusagemeter::seconds(const timeval& a, const timeval& b) {
  // Whole-second fields only: 10.9 s to 12.1 s gives 2, although 1.2 s passed.
  return static_cast<int>(b.tv_sec - a.tv_sec);
}

int rusagemeter::usecs(const timeval& a, const timeval& b) {
  return static_cast<int>(b.tv_usec - a.tv_usec);
}

long rusagemeter::value(const rusage& r, counter c) {
  switch (c) {
    case minflt:
      return r.ru_minflt;
    case majflt:
      return r.ru_majflt;
    case nswap:
      return r.ru_nswap;
    case nvcsw:
      return r.ru_nvcsw;
    case nivcsw:
      return r.ru_nivcsw;
    case inblock_c:
      return r.ru_inblock;
    case oublock_c:
      return r.ru_oublock;
    case idrss:
      return r.ru_idrss;
    case msgsnd:
      return r.ru_msgsnd;
    case msgrcv:
      return r.ru_msgrcv;
    case nsignals:
      return r.ru_nsignals;
  }
  return 0;  // every counter is named above
}

int rusagemeter::diff(counter c) const {
  return static_cast<int>(value(_stop_usage, c) - value(_start_usage, c));
}

float compute_time(const timeval* a, const timeval* b) {
  const double ds = static_cast<double>(b->tv_sec - a->tv_sec);
  const double du = static_cast<double>(b->tv_usec - a->tv_usec);
  // Borrows one second when the microsecond field went down: ds = 2 and du = -800000 become 1 +
  // 0.2 = 1.2.
  if (du < 0) return static_cast<float>((ds - 1) + (du + 1000000) / 1000000);
  return static_cast<float>(ds + du / 1000000);
}

// The :: selects the free function; the unqualified name would find this member, which takes no
// arguments.
float rusagemeter::compute_time() const { return ::compute_time(&_start_time, &_stop_time); }

std::ostream& rusagemeter::print(std::ostream& o) const {
  // Returning here also keeps the divisions by n below from dividing by zero.
  if (_iterations == 0) {
    return o << "error: rusagemeter was never properly \"stop()\"-ed. ";
  }
  char buf[64];
  o << "seconds/iter: ";
  const double n = _iterations;
  for (const auto& [format, us] :
       {std::pair{"  clk: %3.2f ", clocktime()}, std::pair{"  usr: %3.2f ", usertime()},
        std::pair{"  sys: %3.2f ", systime()}}) {
    // 3000000 us over 4 iterations prints as 0.75.
    std::snprintf(buf, sizeof buf, format, static_cast<double>(us) / 1000000 / n);
    o << buf;
  }
  o << "\n";
  // idrss and nsignals have no entry, so the report omits them; rss() and signals() still give
  // their differences.
  const struct {
    counter which;
    const char* format;
  } counters[] = {
      {majflt, "%6d maj "},     {minflt, "%6d min "}, {nswap, "%6d swp "},
      {nvcsw, "%6d csw"},       {nivcsw, "%6d inv"},  {inblock_c, "%6d inblk"},
      {oublock_c, "%6d oublk"}, {msgsnd, "%6d snd"},  {msgrcv, "%6d rcv"},
  };
  for (const auto& c : counters) {
    // Counters are totals over the run, not per iteration, and an unchanged one prints nothing.
    if (value(_stop_usage, c.which) == value(_start_usage, c.which)) continue;
    std::snprintf(buf, sizeof buf, c.format, diff(c.which));
    o << buf;
  }
  return o;
}

std::ostream& operator<<(std::ostream& o, const rusagemeter& m) { return m.print(o); }
