// Option file reader (see option_file.h). Each line stands alone: blank lines and lines
// whose first non-blank character is "#" or "!" are comments; otherwise the text up to the
// first unescaped ":" addresses an option and the rest, trimmed, is its value.
#include "option_file.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <ostream>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Closes the file on every way out of scan().
struct file_closer {
  std::FILE* f;
  ~file_closer() {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

option_file_scan_t::option_file_scan_t(const char* file_name, option_group_t* group)
    : _group(group), _file_name(file_name), _line(new (std::nothrow) char[line_buffer_size]) {
  if (_line == nullptr) W_FATAL(fcOUTOFMEMORY);
}

option_file_scan_t::~option_file_scan_t() { delete[] _line; }

std::ostream& option_file_scan_t::complain(std::ostream& err_stream, const char* message) const {
  return err_stream << message << _file_name << "  line: " << _line_num;
}

bool option_file_scan_t::read_line(std::FILE* f, bool* too_long) {
  *too_long = false;
  uint32_t len = 0;
  int c;
  while ((c = std::getc(f)) != EOF && c != '\n') {
    // The limit counts the line end, as a line buffer read with it would.
    if (len + 2 < _line_limit) {
      _line[len++] = static_cast<char>(c);
    } else {
      *too_long = true;  // keep reading to the line's end, storing nothing more
    }
  }
  _line[len] = '\0';
  return c != EOF || len > 0 || *too_long;
}

w_rc_t option_file_scan_t::scan(bool override, std::ostream& err_stream, bool exact,
                                bool ignore_unknown) {
  file_closer file{std::fopen(_file_name, "r")};
  if (file.f == nullptr) {
    w_rc_t rc = RC(fcOS);
    err_stream << "Could not open the option file " << _file_name;
    return rc;
  }

  _line_num = 0;
  bool too_long = false;
  while (read_line(file.f, &too_long)) {
    ++_line_num;
    if (too_long) {
      err_stream << "line " << _line_num << " is too long";
      complain(err_stream, "");
      return RC(optBADLINE);
    }

    char* start = _line;
    while (is_blank(*start)) ++start;
    if (*start == '\0' || *start == '#' || *start == '!') continue;

    // The class part ends at the first colon that no backslash escapes.
    char* colon = nullptr;
    for (char* p = start; *p != '\0'; ++p) {
      if (*p == '\\') {
        if (p[1] == '\0') break;
        ++p;
      } else if (*p == ':') {
        colon = p;
        break;
      }
    }
    if (colon == nullptr) {
      complain(err_stream, "syntax error in file: ");
      return RC(optSYNTAX);
    }
    *colon = '\0';

    option_t* opt = nullptr;
    w_rc_t rc = _group->lookup_by_class(start, opt, exact);
    if (!rc.is_error() && opt == nullptr) rc = RC(optUNKNOWNOPTION);
    if (rc.is_error()) {
      switch (rc.err_num()) {
        case optUNKNOWNCLASS:
          continue;  // a line for other programs or roles
        case optUNKNOWNOPTION:
          if (ignore_unknown) continue;
          complain(err_stream, "unknown option in file: ");
          break;
        case optBADCLASS:
          complain(err_stream, "illegal/missing option class in file: ");
          break;
        case optSYNTAX:
          complain(err_stream, "syntax error in file: ");
          break;
        case optDUPLICATE:
          complain(err_stream, "option name is not unique in file: ");
          break;
        default:
          complain(err_stream, "general error in option file: ");
          break;
      }
      rc.add_trace_info(__FILE__, __LINE__);
      return rc;
    }

    // The value runs from the first to the last non-blank character after the colon.
    char* value = colon + 1;
    while (is_blank(*value)) ++value;
    char* end = value + std::strlen(value);
    while (end > value && is_blank(end[-1])) --end;
    *end = '\0';
    if (*value == '\0') {
      complain(err_stream, "syntax error (missing option value) in file: ");
      return RC(optSYNTAX);
    }
    if (*value == '"') {
      if (end - value == 1) {
        complain(err_stream, "syntax error (bad option value) in file: ");
        return RC(optSYNTAX);
      }
      if (end[-1] != '"') {
        complain(err_stream, "syntax error (missing \") in file: ");
        return RC(optSYNTAX);
      }
      end[-1] = '\0';
      ++value;
    }

    rc = opt->set_value(value, override, &err_stream);
    if (rc.is_error()) {
      complain(err_stream, "Option value error in file: ");
      rc.add_trace_info(__FILE__, __LINE__);
      return rc;
    }
  }
  if (std::ferror(file.f)) {
    w_rc_t rc = RC(fcOS);
    err_stream << "Could not read the option file " << _file_name;
    return rc;
  }
  return RCOK;
}
