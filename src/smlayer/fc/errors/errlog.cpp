// Error logs, their stream and manipulators, the name registry and the debug-flag log.
// Writes are flushed to the file at once; a fatal-priority write ends the process after
// the text is out.
#include "errlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "w_rc.h"

namespace {

// Read and write for the owner alone. The mode takes effect when open_file creates the file; an
// existing file keeps its own.
constexpr mode_t kLogFileMode = 0600;

// Shared text buffer of the logs created without one of their own.
char static_buffer[8192];

using registry_t = w_keyed_list_t<ErrLogInfo, simple_string>;

// Built on first use and never destroyed, so logs of any translation unit can register
// during static construction; errlog_dummy empties it at exit.
registry_t& registry() {
  // The list reaches the key and the link of an entry through these byte offsets, so they must
  // name the members that hold them.
  static registry_t* r = new registry_t(offsetof(ErrLogInfo, _ident), offsetof(ErrLogInfo, _link));
  return *r;
}

// Set once the registry has been emptied at exit.
bool registry_emptied = false;

errlog_dummy errlog_dummy_instance;

// log_to_ether is not among them: text sent there is collected in the buffer and then discarded.
bool writes_somewhere(LoggingDestination d) {
  return d == log_to_unix_file || d == log_to_open_file || d == log_to_stderr;
}

}  // namespace

// ---- logbuf ----

logbuf::logbuf(char* buf, int size) { setp(buf, buf + (size > 0 ? size - 1 : 0)); }

// The constructor holds back the last byte of the buffer, so there is room for the terminator even
// when the buffer is full: 10 bytes take 9 characters.
const char* logbuf::text() {
  *pptr() = '\0';
  return pbase();
}

logbuf::int_type logbuf::overflow(int_type ch) {
  // The buffer is full: the character is dropped, but the stream stays usable.
  return traits_type::not_eof(ch);
}

std::streamsize logbuf::xsputn(const char* s, std::streamsize n) {
  // With room for 5 and n equal to 8, five characters are kept and three dropped. The result is
  // still 8, because a short count would make the ostream set badbit and refuse later output.
  std::streamsize room = epptr() - pptr();
  std::streamsize take = n < room ? n : room;
  std::memcpy(pptr(), s, static_cast<std::size_t>(take));
  pbump(static_cast<int>(take));
  return n;
}

// ---- logstream ----

logstream::logstream(char* buf, int size, ErrLog* owner)
    : std::ostream(nullptr), _buf(buf, size), _owner(owner) {
  // The base class is built before _buf exists and so starts with a null buffer, which sets
  // badbit. Setting the real buffer here also clears that state.
  rdbuf(&_buf);
}

logstream::~logstream() {
  // Volatile so that the store survives: a stale pointer to a dead stream must not pass.
  *static_cast<volatile uint32_t*>(&_marker1) = 0;
}

bool logstream::is_valid() const {
  // The owner has to be initialized too, because flush_and_setprio goes straight on to call it.
  return _marker1 == marker && _marker2 == marker && _prio >= log_none && _prio <= log_all &&
         _owner != nullptr && _owner->is_initialized();
}

logstream* is_logstream(std::ostream& o) {
  logstream* l = dynamic_cast<logstream*>(&o);
  if (l == nullptr || !l->is_valid()) {
    std::cerr << " NOT log stream" << std::endl;
    return nullptr;
  }
  return l;
}

std::ostream& flush_and_setprio(std::ostream& o, LogPriority prio) {
  logstream* l = is_logstream(o);
  if (l == nullptr) {
    o.flush();
    return o;
  }
  // The text gathered so far goes out under the old priority, and the new one applies to what
  // follows. The order matters: swapped, the earlier text would be filtered by the wrong priority.
  // log_none leaves the priority alone, which is how flushl uses this.
  l->_owner->_flush();
  if (prio != log_none) l->_prio = prio;
  return o;
}

std::ostream& flushl(std::ostream& o) {
  o << '\n';
  return flush_and_setprio(o, log_none);
}
std::ostream& emerg_prio(std::ostream& o) { return flush_and_setprio(o, log_emerg); }
std::ostream& fatal_prio(std::ostream& o) { return flush_and_setprio(o, log_fatal); }
std::ostream& internal_prio(std::ostream& o) { return flush_and_setprio(o, log_internal); }
std::ostream& error_prio(std::ostream& o) { return flush_and_setprio(o, log_error); }
std::ostream& warning_prio(std::ostream& o) { return flush_and_setprio(o, log_warning); }
std::ostream& info_prio(std::ostream& o) { return flush_and_setprio(o, log_info); }
std::ostream& debug_prio(std::ostream& o) { return flush_and_setprio(o, log_debug); }

// ---- registry entries ----

bool simple_string::operator==(const simple_string& o) const { return std::strcmp(_s, o._s) == 0; }

std::ostream& operator<<(std::ostream& o, const simple_string& s) { return o << s.c_str(); }

ErrLogInfo::ErrLogInfo(ErrLog* log) : _ident(log->ident()), _log(log) {}

void ErrLogInfo::dump() const { std::cerr << _ident << std::endl; }

errlog_dummy::~errlog_dummy() {
  // Deletes the entries and not the logs they point to. Setting the flag afterwards tells logs
  // destroyed later that their entry is gone.
  registry_t& r = registry();
  while (ErrLogInfo* e = r.pop()) delete e;
  registry_emptied = true;
}

void errlog_dummy::dump() {
  w_list_i<ErrLogInfo> it(registry());
  while (const ErrLogInfo* e = it.next()) e->dump();
}

// ---- ErrLog ----

ErrLog::ErrLog(const char* ident, LoggingDestination dest, FILE* file, LogPriority level, char* buf,
               int bufsize, unregistered_t)
    : _destination(dest),
      _level(level),
      _file(file),
      _ident(ident),
      _buffer(buf != nullptr ? buf : static_buffer),
      _bufsize(buf != nullptr ? bufsize : static_buffer_size),
      _clog(_buffer, _bufsize, this),
      _magic(initialized) {
  // Catches a caller's buffer with a size of zero or less; the shared buffer brings its own size.
  w_assert(_bufsize > 0);
}

ErrLog::ErrLog(const char* ident, LoggingDestination dest, const char* filename, LogPriority level,
               char* buf, int bufsize)
    : ErrLog(ident, dest, static_cast<FILE*>(nullptr), level, buf, bufsize, unregistered_t{}) {
  switch (dest) {
    case log_to_unix_file:
      _open_logfile(filename);
      break;
    case log_to_stderr:
      _file = stderr;
      break;
    case log_to_ether:
      break;
    // log_to_open_file ends up here as well, since it needs the constructor that takes a FILE*.
    default:
      std::cerr << "Bad argument 2 to ErrLog constructor" << std::endl;
      w_base_t::assert_failed("errlog", 292);
  }
  _register();
}

ErrLog::ErrLog(const char* ident, LoggingDestination dest, FILE* file, LogPriority level, char* buf,
               int bufsize)
    : ErrLog(ident, dest, file, level, buf, bufsize, unregistered_t{}) {
  _register();
}

ErrLog::~ErrLog() {
  // A FILE* passed in with log_to_open_file is closed here, so the log takes ownership of it.
  // stderr is left open.
  if ((_destination == log_to_unix_file || _destination == log_to_open_file) && _file != nullptr) {
    std::fclose(_file);
  }
  _file = nullptr;
  if (!registry_emptied) {
    registry_t& r = registry();
    ErrLogInfo* e = r.search(simple_string(_ident));
    // The name alone is not enough: the entry is removed only if it belongs to this very log.
    if (e != nullptr && e->_log == this) {
      // The entry leaves the list before it is deleted, so the list keeps no link into freed
      // memory.
      e->_link.detach();
      delete e;
    }
  }
  // Volatile so that the store survives: use of a destroyed log is caught by the marker.
  *static_cast<volatile uint32_t*>(&_magic) = 0;
}

void ErrLog::_register() {
  registry_t& r = registry();
  // The name is the key that find and the destructor search by, so two live logs cannot share one.
  if (r.search(simple_string(_ident)) != nullptr) {
    std::cerr << "An ErrLog called " << _ident << " already exists." << std::endl;
    std::abort();
  }
  r.put_in_order(new ErrLogInfo(this));
}

namespace {

// The file a destination names: its text without a leading "unix:" or
// "ormel:".
const char* file_of(const char* filename) {
  // At most one prefix is removed: "unix:ormel:x" gives "ormel:x".
  if (std::strncmp(filename, "unix:", 5) == 0) return filename + 5;
  if (std::strncmp(filename, "ormel:", 6) == 0) return filename + 6;
  return filename;
}

}  // namespace

int ErrLog::open_file(const char* filename) {
  filename = file_of(filename);
  // The log is the server's own: made private to its user, never reached
  // through a link someone else may have put in its place, and not
  // inherited by the programs the server starts.
  return ::open(filename, O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLogFileMode);
}

void ErrLog::_open_logfile(const char* filename) {
  if (filename == nullptr) {
    std::cerr << "Unknown logging destination." << std::endl;
    std::abort();
  }
  if (std::strcmp(filename, "-") == 0) {
    // The destination has to change along with the file, or the destructor would take stderr for a
    // file of its own and close it.
    _destination = log_to_stderr;
    _file = stderr;
    return;
  }
  _destination = log_to_unix_file;
  const int fd = open_file(filename);
  _file = fd < 0 ? nullptr : ::fdopen(fd, "a+");
  if (_file == nullptr) {
    if (fd >= 0) {
      // close may change errno, and the error reported below has to be the one from fdopen.
      const int err = errno;
      ::close(fd);
      errno = err;
    }
    w_rc_t rc = RC(fcOS);
    std::cerr << "Cannot fopen Unix file " << file_of(filename) << std::endl << rc << std::endl;
    std::abort();
  }
}

void ErrLog::_check_initialized(const char* message) const {
  if (!is_initialized()) {
    std::cerr << message << std::endl;
    std::exit(1);
  }
}

void ErrLog::_flush() {
  _check_initialized("Fatal error: Trying to use uninitialized ErrLog.");
  logbuf& b = _clog._buf;
  const char* text = b.text();
  // A priority passes when its value is not above the level. Text that does not pass is still
  // removed from the buffer by the rewind below.
  if (_clog._prio <= _level && writes_somewhere(_destination) && _file != nullptr) {
    // Written by length and not as a C string, so zero bytes within the text reach the file too.
    std::fwrite(text, 1, b.length(), _file);
    std::fflush(_file);
  }
  // Comes after the write, so that the fatal text is in the file. It stands outside the condition
  // above, so a fatal priority ends the process even when the level or the destination kept the
  // text out.
  if (_clog._prio == log_fatal) std::abort();
  _clog.flush();
  b.rewind();
}

void ErrLog::log(LogPriority prio, const char* format, ...) {
  _check_initialized("Trying to use uninitialized ErrLog.");
  // Streamed text that is still waiting goes out first, which keeps the file in the order of the
  // calls. This happens even if the new message is then filtered out.
  _flush();
  if (prio > _level) return;
  if (writes_somewhere(_destination) && _file != nullptr) {
    va_list ap;
    va_start(ap, format);
    // The message goes directly to the file, so its length is not limited by the size of the
    // stream's buffer.
    std::vfprintf(_file, format, ap);
    va_end(ap);
    std::fputc('\n', _file);
    std::fflush(_file);
  }
  _clog._buf.rewind();
  if (prio == log_fatal) std::abort();
}

const char* ErrLog::getloglevelname() const {
  switch (_level) {
    case log_emerg:
      return "log_emerg";
    case log_fatal:
      return "log_fatal";
    case log_internal:
      return "log_internal";
    case log_error:
      return "log_error";
    case log_warning:
      return "log_warning";
    case log_info:
      return "log_info";
    case log_debug:
      return "log_debug";
    case log_all:
      return "log_all";
    case log_none:
      return "log_none";
  }
  return "error: unknown";
}

LogPriority ErrLog::parse(const char* text, bool* ok) {
  struct Name {
    const char* text;
    LogPriority prio;
  };
  static const Name names[] = {
      {"off", log_none},          {"trace", log_debug},       {"debug", log_debug},
      {"info", log_info},         {"warning", log_warning},   {"error", log_error},
      {"internal", log_internal}, {"critical", log_internal}, {"fatal", log_fatal},
      {"alert", log_fatal},       {"emerg", log_emerg},
  };
  if (text != nullptr) {
    for (const Name& n : names) {
      if (std::strcmp(text, n.text) == 0) return n.prio;
    }
  }
  // ok is set to false here and never to true, so the caller has to set it to true beforehand. It
  // is also what tells an unknown word from "off", as both return log_none. Names must match
  // exactly, including case.
  if (ok != nullptr) *ok = false;
  return log_none;
}

ErrLog* ErrLog::find(const char* ident) {
  if (ident == nullptr) return nullptr;
  ErrLogInfo* e = registry().search(simple_string(ident));
  return e != nullptr ? e->_log : nullptr;
}

void ErrLog::apply(void (*fn)(ErrLog*, void*), void* arg) {
  w_list_i<ErrLogInfo> it(registry());
  while (ErrLogInfo* e = it.next()) fn(e->_log, arg);
}

// ---- __debug ----

__debug::__debug(const char* name, const char* filename)
    : ErrLog(name, filename != nullptr ? log_to_unix_file : log_to_stderr, filename, log_error) {
  const char* env = std::getenv("DEBUG_FLAGS");
  // An unset variable is treated like an empty one and turns all flags off.
  setflags(env != nullptr ? env : "");
}

__debug::~__debug() { std::free(_flags); }

void __debug::setflags(const char* text) {
  if (text == nullptr) return;
  // The copy is made before the old flags are freed, so text may point into them.
  char* copy = strdup(text);
  if (copy == nullptr) W_FATAL(fcOUTOFMEMORY);
  std::free(_flags);
  _flags = copy;
  // Both bits are worked out anew. Empty text sets none_bit, and "all" as the whole text sets
  // all_bit. Anything else leaves both clear, and flag_on then searches the text.
  _bits = 0;
  if (*_flags == '\0') _bits |= none_bit;
  if (std::strcmp(_flags, "all") == 0) _bits |= all_bit;
}

bool __debug::flag_on(const char* function, const char* file) const {
  if (_flags == nullptr || none()) return false;
  if (all()) return true;
  // The name is looked up anywhere in the flags text, not as a whole word: with the flags
  // "vec_t.cpp put", the function names "put" and "pu" are both on.
  if (file != nullptr && std::strstr(_flags, file) != nullptr) return true;
  if (function != nullptr && std::strstr(_flags, function) != nullptr) return true;
  return false;
}

// The dump goes into the log's stream and waits there for the next flush; what exceeds the buffer
// is dropped.
void __debug::memdump(const void* p, int len) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* bytes = static_cast<const unsigned char*>(p);
  logstream& s = stream();
  s << 'x';
  for (int i = 0; i < len; ++i) {
    s << digits[bytes[i] >> 4] << digits[bytes[i] & 0xF];
    // A multiple of 32 is also one of 4, so the line break has to be tested first. The bytes 1 to
    // 5 come out as "x01020304 x05--done".
    if ((i + 1) % 32 == 0) {
      s << "\nx";
    } else if ((i + 1) % 4 == 0) {
      s << " x";
    }
  }
  s << "--done\n";
}
