// Fuzz target: an option file ("class.levels.name: value" lines) read at
// start-up. Any bytes are either taken line by line or refused with an
// error; the values set are printable.
#include <sstream>
#include <string>

#include "fuzz_util.h"
#include "option_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  // The reader opens files by name.
  static fuzz_file file("/tmp/tarv_fuzz_optXXXXXX");
  const std::string& path = file.write(data, size);

  option_group_t group(3);
  for (const char* level : {"a", "b", "c"}) FUZZ_CHECK(!group.add_class_level(level).is_error());
  option_t* text = nullptr;
  option_t* number = nullptr;
  option_t* flag = nullptr;
  FUZZ_CHECK(
      !group.add_option("sm_title", nullptr, nullptr, "", false, option_t::set_value_charstr, text)
           .is_error());
  FUZZ_CHECK(
      !group
           .add_option("sm_bufpoolsize", nullptr, "64", "", false, option_t::set_value_int4, number)
           .is_error());
  FUZZ_CHECK(
      !group.add_option("sm_logging", "yes/no", "yes", "", false, option_t::set_value_bool, flag)
           .is_error());
  std::ostringstream err;
  option_file_scan_t scanner(path.c_str(), &group);
  w_rc_t rc = scanner.scan(true, err, false, size > 0 && (data[0] & 1));
  if (rc.is_error()) FUZZ_CHECK(!err.str().empty());
  std::ostringstream values;
  group.print_values(true, values);
  return 0;
}
