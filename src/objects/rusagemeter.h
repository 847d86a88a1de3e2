// rusagemeter: measures a stretch of work by sampling the wall clock and
// getrusage when it starts and when it stops, and reports the differences,
// per iteration where asked. A stand-alone object: it needs only the C
// library and the standard streams, and neither program links it.
#pragma once

#include <sys/resource.h>
#include <sys/time.h>

#include <iosfwd>

class rusagemeter {
 public:
  rusagemeter() = default;
  explicit rusagemeter(int who) : _who(who) {}

  // Clears the iteration count and samples the clock and the usage.
  void start();
  // Samples the clock and the usage; iterations above 0 are kept, any other
  // count leaves the meter "never properly stopped".
  void stop(int iterations);

  // Microsecond differences in signed 32-bit arithmetic: they wrap after
  // about 2147 seconds between start and stop.
  int clocktime() const { return micros(_start_time, _stop_time); }
  int usertime() const { return micros(_start_usage.ru_utime, _stop_usage.ru_utime); }
  int systime() const { return micros(_start_usage.ru_stime, _stop_usage.ru_stime); }
  int s_clocktime() const { return seconds(_start_time, _stop_time); }
  int s_usertime() const { return seconds(_start_usage.ru_utime, _stop_usage.ru_utime); }
  int s_systime() const { return seconds(_start_usage.ru_stime, _stop_usage.ru_stime); }
  // The microsecond fields alone; negative when the field went down.
  int us_clocktime() const { return usecs(_start_time, _stop_time); }
  int us_usertime() const { return usecs(_start_usage.ru_utime, _stop_usage.ru_utime); }
  int us_systime() const { return usecs(_start_usage.ru_stime, _stop_usage.ru_stime); }

  // The getrusage counters, stop minus start.
  enum counter {
    minflt,
    majflt,
    nswap,
    nvcsw,
    nivcsw,
    inblock_c,
    oublock_c,
    idrss,
    msgsnd,
    msgrcv,
    nsignals
  };
  int page_reclaims() const { return diff(minflt); }
  int page_faults() const { return diff(majflt); }
  int swaps() const { return diff(nswap); }
  int vcsw() const { return diff(nvcsw); }
  int invcsw() const { return diff(nivcsw); }
  int inblock() const { return diff(inblock_c); }
  int oublock() const { return diff(oublock_c); }
  int rss() const { return diff(idrss); }
  int msgsent() const { return diff(msgsnd); }
  int msgrecv() const { return diff(msgrcv); }
  int signals() const { return diff(nsignals); }

  // Wall-clock seconds between start and stop.
  float compute_time() const;
  int iterations() const { return _iterations; }

  // "seconds/iter: " with the clock, user and system seconds per iteration,
  // a newline, then each counter that moved; or the "never properly
  // stopped" error when the count is 0.
  std::ostream& print(std::ostream& o) const;

 protected:
  timeval _start_time{};
  timeval _stop_time{};
  rusage _start_usage{};
  rusage _stop_usage{};
  int _iterations = 0;
  int _who = RUSAGE_SELF;

 private:
  static int micros(const timeval& a, const timeval& b);
  static int seconds(const timeval& a, const timeval& b);
  static int usecs(const timeval& a, const timeval& b);
  static long value(const rusage& r, counter c);
  int diff(counter c) const;
};

// Seconds from a to b.
float compute_time(const timeval* a, const timeval* b);

std::ostream& operator<<(std::ostream& o, const rusagemeter& m);
