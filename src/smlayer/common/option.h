// Options of the storage layers and programs: named options collected in an option group
// whose class name is made of levels, set from the command line and from option files
// (option_file.h). The options module registers its error codes (0x20000) on the first
// group made in the process.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "w_base.h"
#include "w_list.h"
#include "w_rc.h"

// Error codes of the options module ("Options Package").
enum : uint32_t {
  optBADLINE = 0x20000,  // "Illegal option description line"
  optBADCLASS,           // "Illegal option class name"
  optCLASSTOOLONG,       // "Option class name too long"
  optTOOMANYLEVELS,      // "Too many option class levels"
  optDUPLICATE,          // "Option name is not unique"
  optUNKNOWNOPTION,      // "Unknown option name"
  optUNKNOWNCLASS,       // "Unknown option class name"
  optSYNTAX,             // "Bad syntax in configuration file"
  optBADVALUE,           // "Bad option value"
  optNOTSET,             // "A required option was not set"
  optERRMAX = optNOTSET
};

class option_t : public w_base_t {
 public:
  // Checks a value and stores it; complaints go to err_stream when it is not null.
  using set_func_t = w_rc_t (*)(option_t*, const char* value, std::ostream* err_stream);

  option_t() = default;
  ~option_t();
  option_t(const option_t&) = delete;
  option_t& operator=(const option_t&) = delete;

  // Stores the texts (not copied: they must outlive the option) and the set function.
  // An optional option with a default gets it as its value, but is not marked set.
  w_rc_t init(const char* name, const char* possible_values, const char* default_value,
              const char* description, bool required, set_func_t set,
              std::ostream* err_stream = nullptr);

  // True when name is a non-empty prefix of this option's name; with exact, all of it.
  bool match(const char* name, bool exact) const;

  // Nothing when the option is set and override is false. A null value unsets the option.
  w_rc_t set_value(const char* value, bool override, std::ostream* err_stream);
  // Stores a copy of text and marks the option set.
  w_rc_t copyValue(const char* text);
  // Appends a line end and text to the value (or stores text) and marks the option set.
  w_rc_t concatValue(const char* text);

  const char* name() const { return _name; }
  const char* possible_values() const { return _possible_values; }
  const char* default_value() const { return _default_value; }
  const char* description() const { return _description; }
  bool is_required() const { return _required; }
  bool is_set() const { return _set; }
  void markSet(bool set) { _set = set; }
  const char* value() const { return _value; }

  // Set functions for the usual option types.
  static w_rc_t set_value_bool(option_t* opt, const char* value, std::ostream* err_stream);
  static w_rc_t set_value_int4(option_t* opt, const char* value, std::ostream* err_stream);
  static w_rc_t set_value_long(option_t* opt, const char* value, std::ostream* err_stream);
  static w_rc_t set_value_int8(option_t* opt, const char* value, std::ostream* err_stream);
  static w_rc_t set_value_long_long(option_t* opt, const char* value, std::ostream* err_stream);
  static w_rc_t set_value_charstr(option_t* opt, const char* value, std::ostream* err_stream);

  // Reads a stored boolean: true for a first character t, T, y or Y. bad is false when the
  // first character is one of t, T, y, Y, f, F, n, N, and true otherwise.
  static bool str_to_bool(const char* text, bool& bad);

 private:
  friend class option_group_t;

  const char* _name = nullptr;
  const char* _possible_values = nullptr;
  const char* _default_value = nullptr;
  const char* _description = nullptr;
  bool _required = false;
  bool _set = false;
  char* _value = nullptr;  // heap copy (malloc), owned
  w_link_t _link;
  set_func_t _set_func = nullptr;
};

class option_group_t : public w_base_t {
 public:
  // Registers the options module on the first construction; a refusal ends the process.
  explicit option_group_t(int max_class_levels);
  ~option_group_t();
  option_group_t(const option_group_t&) = delete;
  option_group_t& operator=(const option_group_t&) = delete;

  // Appends name and "." to the class name; optTOOMANYLEVELS when the levels are used up.
  w_rc_t add_class_level(const char* name);

  // Creates an option and appends it. optDUPLICATE when an option of that name exists;
  // a refused default returns the set function's error with new_opt null.
  w_rc_t add_option(const char* name, const char* possible_values, const char* default_value,
                    const char* description, bool required, option_t::set_func_t set,
                    option_t*& new_opt, std::ostream* err_stream = nullptr);

  // The first option, in the order added, whose name matches; ret is null when none.
  w_rc_t lookup(const char* name, bool exact, option_t*& ret);
  // Takes "level.level.name" (with "*" for any levels and "?" for any one level), matches
  // the class part against this group's class name and looks up the name part.
  // optUNKNOWNCLASS when the class does not match.
  w_rc_t lookup_by_class(const char* class_option, option_t*& ret, bool exact);
  // optUNKNOWNOPTION when no option matches.
  w_rc_t set_value(const char* name, bool exact, const char* value, bool override,
                   std::ostream* err_stream);

  // Takes "-name value" pairs of known options out of argv (arguments of min_len
  // characters or fewer are never options); what remains keeps its order.
  w_rc_t parse_command_line(const char** argv, int& argc, unsigned int min_len,
                            std::ostream* err_stream);
  // optNOTSET when a required option has no value set; each is named on err_stream.
  w_rc_t check_required(std::ostream* err_stream);

  void print_usage(bool long_form, std::ostream& out);
  void print_values(bool long_form, std::ostream& out);

  w_list_t<option_t>& option_list() { return _options; }
  const char* class_name() const { return _class_name; }
  int num_class_levels() const { return _num_levels; }

  static bool _error_codes_added;

 private:
  w_list_t<option_t> _options;
  char* _class_name;        // levels each followed by "."; malloc, owned
  uint32_t* _class_levels;  // where each level begins inside _class_name; owned
  int _max_levels;
  int _num_levels = 0;
};
