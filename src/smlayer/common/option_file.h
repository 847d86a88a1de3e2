// Reader of option files: lines "class.levels.name: value" that set the options of an
// option group whose class name the class part matches. Files come from outside: a
// malformed line is reported with the file name and line number and refused; it never
// overflows the line buffer or stops the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>

#include "option.h"
#include "w_base.h"
#include "w_rc.h"

class option_file_scan_t : public w_base_t {
 public:
  // file_name is not copied and must outlive the reader.
  option_file_scan_t(const char* file_name, option_group_t* group);
  ~option_file_scan_t();
  option_file_scan_t(const option_file_scan_t&) = delete;
  option_file_scan_t& operator=(const option_file_scan_t&) = delete;

  // Reads the file and sets the options its lines address (with override as given). Lines
  // of other classes are skipped; lines naming unknown options are skipped when
  // ignore_unknown is true. The first bad line ends the scan with its error, after a
  // message on err_stream naming the file and line.
  w_rc_t scan(bool override, std::ostream& err_stream, bool exact = false,
              bool ignore_unknown = false);

 private:
  static constexpr uint32_t line_buffer_size = 2001;

  // Reads one line into _line; false at the end of the file. Sets *too_long when the line
  // has _line_limit - 1 characters or more (the rest of it is consumed).
  bool read_line(std::FILE* f, bool* too_long);
  // Prints message, the file name and the line number.
  std::ostream& complain(std::ostream& err_stream, const char* message) const;

  option_group_t* _group;
  const char* _file_name;
  uint32_t _line_num = 0;
  char* _line;
  uint32_t _line_limit = 2000;  // the longest line accepted, plus one
};
