// Named error logs of the storage layers. Each ErrLog has a priority threshold and a
// destination (a Unix file, a file the caller opened, the standard error stream, or
// nowhere) and is registered by name in one process-wide registry. Text is written either
// with log() or by streaming into the log's logstream between priority manipulators.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <streambuf>

#include "w_base.h"
#include "w_list.h"

// A smaller number is more severe. Text at a priority above a log's threshold is dropped.
enum LogPriority {
  log_none = -1,  // no priority given (stream text), or a threshold that drops everything
  log_emerg = 0,
  log_fatal = 1,
  log_alert = 1,
  log_internal = 2,
  log_error = 3,
  log_warning = 4,
  log_info = 6,
  log_debug = 7,
  log_all = 8
};

enum LoggingDestination {
  log_to_ether = 0,
  log_to_unix_file = 1,
  log_to_open_file = 2,
  log_to_stderr = 3
};

class ErrLog;

// Fixed-size put area over a log's text buffer. One character is kept back for the
// terminator; text beyond the buffer is dropped and the stream stays good.
class logbuf : public std::streambuf {
 public:
  logbuf(char* buf, int size);
  // Terminates the accumulated text and returns it.
  const char* text();
  std::size_t length() const { return static_cast<std::size_t>(pptr() - pbase()); }
  // Empties the buffer.
  void rewind() { setp(pbase(), epptr()); }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
};

// The stream of an ErrLog. Recognised by its type and by two equal markers; the priority
// is that of the text now accumulating.
class logstream : public std::ostream {
 public:
  logstream(char* buf, int size, ErrLog* owner);
  ~logstream() override;

  LogPriority priority() const { return _prio; }
  ErrLog* owner() const { return _owner; }
  // True when both markers hold, the priority is in range and the owner is initialised.
  bool is_valid() const;

 private:
  friend class ErrLog;
  friend std::ostream& flush_and_setprio(std::ostream&, LogPriority);

  static constexpr uint32_t marker = 0x10675A5Cu;

  logbuf _buf;
  uint32_t _marker1 = marker;
  LogPriority _prio = log_none;
  ErrLog* _owner;
  uint32_t _marker2 = marker;
};

// Writes what has accumulated and, unless prio is log_none, sets the priority of the text
// that follows. On a stream that is not a log stream: complains and flushes it.
std::ostream& flush_and_setprio(std::ostream& o, LogPriority prio);
// The log stream behind o, or null after printing " NOT log stream" to the error stream.
logstream* is_logstream(std::ostream& o);

// Manipulators. flushl ends the line and writes it at the current priority; the others
// write what has accumulated and set the priority of what follows.
std::ostream& flushl(std::ostream& o);
std::ostream& emerg_prio(std::ostream& o);
std::ostream& fatal_prio(std::ostream& o);
std::ostream& internal_prio(std::ostream& o);
std::ostream& error_prio(std::ostream& o);
std::ostream& warning_prio(std::ostream& o);
std::ostream& info_prio(std::ostream& o);
std::ostream& debug_prio(std::ostream& o);

// A text pointer compared by content; the key of the log registry.
class simple_string {
 public:
  explicit simple_string(const char* s) : _s(s) {}
  const char* c_str() const { return _s; }
  bool operator==(const simple_string& o) const;
  bool operator!=(const simple_string& o) const { return !(*this == o); }

 private:
  const char* _s;
};
std::ostream& operator<<(std::ostream& o, const simple_string& s);

// One entry of the log registry.
class ErrLogInfo {
 public:
  ErrLogInfo(ErrLog* log);
  // Prints the log's name and a line end to the standard error stream.
  void dump() const;

  simple_string _ident;
  w_link_t _link;
  ErrLog* _log;
};

class ErrLog {
 public:
  // A log to the Unix file `filename` ("-" is the standard error stream and makes the
  // destination log_to_stderr; a leading "unix:" or "ormel:" is dropped), to the standard
  // error stream, or nowhere. `buf` of `bufsize` characters holds the stream's pending
  // text; when null, one static buffer shared by all such logs is used. `ident` is not
  // copied and must outlive the log. A duplicate name, an unopenable file or another
  // destination ends the process.
  ErrLog(const char* ident, LoggingDestination dest, const char* filename = nullptr,
         LogPriority level = log_error, char* buf = nullptr, int bufsize = 0);
  // A log to a file the caller opened; the log closes it when destroyed.
  ErrLog(const char* ident, LoggingDestination dest, FILE* file, LogPriority level = log_error,
         char* buf = nullptr, int bufsize = 0);
  ~ErrLog();
  ErrLog(const ErrLog&) = delete;
  ErrLog& operator=(const ErrLog&) = delete;

  // Writes what the stream holds, then one formatted line when prio passes the threshold.
  // A fatal line that passes ends the process once written.
  void log(LogPriority prio, const char* format, ...) __attribute__((format(printf, 3, 4)));

  logstream& stream() { return _clog; }
  LogPriority getloglevel() const { return _level; }
  // Returns the old threshold.
  LogPriority setloglevel(LogPriority prio) {
    LogPriority old = _level;
    _level = prio;
    return old;
  }
  const char* getloglevelname() const;
  const char* ident() const { return _ident; }
  LoggingDestination destination() const { return _destination; }

  // A threshold from its name; an unknown name gives log_none and sets *ok false.
  static LogPriority parse(const char* text, bool* ok = nullptr);
  // Opens the Unix file that filename names (a leading "unix:" or "ormel:"
  // dropped) as the constructor by file name opens it: a descriptor, or -1
  // with errno set. For a caller that reports an unopenable file itself
  // before making its log; "-" names no file.
  static int open_file(const char* filename);
  static ErrLog* find(const char* ident);
  // Calls fn for every registered log, newest first.
  static void apply(void (*fn)(ErrLog*, void*), void* arg);

  bool is_initialized() const { return _magic == initialized; }

 private:
  friend std::ostream& flush_and_setprio(std::ostream&, LogPriority);
  friend class errlog_dummy;

  static constexpr uint32_t initialized = 0x0E1A60C5u;

  // Sets up every field; the public constructors then choose the file and register.
  struct unregistered_t {};
  ErrLog(const char* ident, LoggingDestination dest, FILE* file, LogPriority level, char* buf,
         int bufsize, unregistered_t);
  static constexpr int static_buffer_size = 8192;

  void _open_logfile(const char* filename);
  void _register();
  // Writes the stream's text when its priority passes, ends the process for fatal text,
  // and empties the stream.
  void _flush();
  void _check_initialized(const char* message) const;

  LoggingDestination _destination;
  LogPriority _level;
  FILE* _file;
  const char* _ident;
  char* _buffer;
  int _bufsize;
  logstream _clog;
  uint32_t _magic;
};

// Empties the registry at process exit; logs destroyed after that leave it alone.
class errlog_dummy {
 public:
  errlog_dummy() = default;
  ~errlog_dummy();
  // Prints every registered name, one per line, to the standard error stream.
  static void dump();
};

// A log with trace flags taken from the environment variable DEBUG_FLAGS.
class __debug : public ErrLog {
 public:
  // A log at log_error to the Unix file `filename`, or to the standard error stream when null.
  __debug(const char* name, const char* filename);
  ~__debug();

  // A null text changes nothing; "" sets none, "all" sets all.
  void setflags(const char* text);
  // False with no flags or none set; true with all set, or when file or function occurs
  // in the flag text.
  bool flag_on(const char* function, const char* file) const;
  const char* flags() const { return _flags; }
  bool all() const { return (_bits & all_bit) != 0; }
  bool none() const { return (_bits & none_bit) != 0; }
  // Writes len bytes at p in hexadecimal to the log's stream; the caller flushes.
  void memdump(const void* p, int len);

 private:
  static constexpr uint32_t all_bit = 1u << 0;
  static constexpr uint32_t none_bit = 1u << 1;

  char* _flags = nullptr;
  uint32_t _bits = 0;
};
