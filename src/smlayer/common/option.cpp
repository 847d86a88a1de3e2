// Options and option groups: name matching, value checking for the usual types, class
// levels and class patterns, command-line pairs, required options and printing.
#include "option.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "regex_posix.h"
#include "w_autodel.h"

namespace {

const w_error_info_t opt_error_info[] = {
    {optBADLINE, "Illegal option description line"},
    {optBADCLASS, "Illegal option class name"},
    {optCLASSTOOLONG, "Option class name too long"},
    {optTOOMANYLEVELS, "Too many option class levels"},
    {optDUPLICATE, "Option name is not unique"},
    {optUNKNOWNOPTION, "Unknown option name"},
    {optUNKNOWNCLASS, "Unknown option class name"},
    {optSYNTAX, "Bad syntax in configuration file"},
    {optBADVALUE, "Bad option value"},
    {optNOTSET, "A required option was not set"},
};
// Ties the number of rows to the range of codes: adding a code without a message, or the reverse,
// stops the build. The order of the rows is not checked.
static_assert(sizeof opt_error_info / sizeof opt_error_info[0] == optERRMAX - optBADLINE + 1);

// Stores value when it begins with an integer within [lo, hi]; reports and refuses a text
// without digits or out of range.
w_rc_t set_integer(option_t* opt, const char* value, long long lo, long long hi,
                   std::ostream* err_stream) {
  char* end = nullptr;
  // strtoll() sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise be taken for a failure of this conversion.
  errno = 0;
  // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. Text behind the digits is not
  // refused: "12abc" passes as 12, and the whole text is what gets stored.
  const long long v = std::strtoll(value, &end, 0);
  if (end == value) {
    if (err_stream) *err_stream << "no valid integer could be formed from " << value;
    return RC(optBADVALUE);
  }
  // The ERANGE test is needed beside the bounds: on overflow strtoll() returns the nearest limit,
  // which lies inside the range when lo and hi are the 64-bit limits.
  if (errno == ERANGE || v < lo || v > hi) {
    if (err_stream) *err_stream << "value is out of range for a long integer " << value;
    return RC(optBADVALUE);
  }
  W_DO(opt->copyValue(value));
  return RCOK;
}

// The test for the zero character matters because strchr() also finds the terminator, which would
// make an empty value count as a valid bool.
bool is_bool_letter(char c) { return c != '\0' && std::strchr("tTyYfFnN", c) != nullptr; }

}  // namespace

// ---- option_t ----

option_t::~option_t() {
  _link.detach();
  std::free(_value);
}

w_rc_t option_t::init(const char* name, const char* possible_values, const char* default_value,
                      const char* description, bool required, set_func_t set,
                      std::ostream* err_stream) {
  w_assert(name != nullptr && set != nullptr);
  _name = name;
  _possible_values = possible_values;
  _default_value = default_value;
  _description = description;
  _required = required;
  _set_func = set;
  _set = false;
  // The default passes through the same setter as any other value, so an invalid default makes
  // init() fail. A required option does not get its default stored and still has to be set
  // explicitly.
  if (!required && default_value != nullptr) {
    W_DO(set_value(default_value, false, err_stream));
    // A default is a value, but the option has not been set.
    _set = false;
  }
  return RCOK;
}

// Without exact, name may be an abbreviation: "log" matches an option "logsize", but not the other
// way round. A null or empty name matches nothing, so it cannot act as a prefix of every option.
bool option_t::match(const char* name, bool exact) const {
  if (name == nullptr || *name == '\0') return false;
  std::size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    if (name[i] != _name[i]) return false;  // also stops at the end of _name
  }
  return !exact || _name[i] == '\0';
}

// An option that is already set is silently kept unless override is given, and the caller still
// gets success. A null value clears the option. Otherwise the setter checks the text and stores it
// through copyValue(), which is what marks the option as set; a value refused by the usual setters
// leaves the old one in place.
w_rc_t option_t::set_value(const char* value, bool override, std::ostream* err_stream) {
  if (_set && !override) return RCOK;
  if (value == nullptr) {
    std::free(_value);
    _value = nullptr;
    _set = false;
    return RCOK;
  }
  W_DO(_set_func(this, value, err_stream));
  return RCOK;
}

w_rc_t option_t::copyValue(const char* text) {
  const std::size_t len = std::strlen(text);
  char* copy;
  // The upper bound is inclusive so that a pointer to the old value's terminator, an empty tail,
  // also counts as inside.
  if (_value != nullptr && text >= _value && text <= _value + std::strlen(_value)) {
    // The text lies inside the old value: copy before the old memory goes.
    copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) return RC(fcOUTOFMEMORY);
    std::memcpy(copy, text, len + 1);
    std::free(_value);
  } else {
    // When realloc() fails, the old block stays valid and _value still points to it, so the option
    // keeps its previous value.
    copy = static_cast<char*>(std::realloc(_value, len + 1));
    if (copy == nullptr) return RC(fcOUTOFMEMORY);
    std::memcpy(copy, text, len + 1);
  }
  _value = copy;
  _set = true;
  return RCOK;
}

// Joins the texts with a newline: "a" and then "b" give "a\nb". The old value is freed only after
// both parts are copied, so text may point into it, and a failed allocation changes nothing.
w_rc_t option_t::concatValue(const char* text) {
  if (_value == nullptr) return copyValue(text);
  const std::size_t old_len = std::strlen(_value);
  const std::size_t add_len = std::strlen(text);
  char* joined = static_cast<char*>(std::malloc(old_len + 1 + add_len + 1));
  if (joined == nullptr) return RC(fcOUTOFMEMORY);
  std::memcpy(joined, _value, old_len);
  joined[old_len] = '\n';
  std::memcpy(joined + old_len + 1, text, add_len + 1);
  std::free(_value);
  _value = joined;
  _set = true;
  return RCOK;
}

// Only the first letter is checked, so "yes", "Y" and "yellow" all pass. The text is stored as
// given; str_to_bool() turns it into a bool by the same letters.
w_rc_t option_t::set_value_bool(option_t* opt, const char* value, std::ostream* err_stream) {
  if (!is_bool_letter(value[0])) {
    if (err_stream) *err_stream << "value must be true,false,yes,no";
    return RC(optBADVALUE);
  }
  W_DO(opt->copyValue(value));
  return RCOK;
}

w_rc_t option_t::set_value_int4(option_t* opt, const char* value, std::ostream* err_stream) {
  // A long is 32 bits wide on the reference machine.
  return set_integer(opt, value, INT32_MIN, INT32_MAX, err_stream);
}

// Shares the 32-bit range on purpose, whatever the width of long on the host: 2147483648 is
// refused.
w_rc_t option_t::set_value_long(option_t* opt, const char* value, std::ostream* err_stream) {
  return set_value_int4(opt, value, err_stream);
}

w_rc_t option_t::set_value_int8(option_t* opt, const char* value, std::ostream* err_stream) {
  return set_integer(opt, value, INT64_MIN, INT64_MAX, err_stream);
}

w_rc_t option_t::set_value_long_long(option_t* opt, const char* value, std::ostream* err_stream) {
  return set_value_int8(opt, value, err_stream);
}

w_rc_t option_t::set_value_charstr(option_t* opt, const char* value, std::ostream*) {
  W_DO(opt->copyValue(value));
  return RCOK;
}

// bad is true for a null or empty text or an unknown first letter, and the result is then false. A
// caller must look at bad to tell that from a real "no".
bool option_t::str_to_bool(const char* text, bool& bad) {
  bad = true;
  const char c = text != nullptr ? text[0] : '\0';
  if (is_bool_letter(c)) bad = false;
  return c == 't' || c == 'T' || c == 'y' || c == 'Y';
}

// ---- option_group_t ----

bool option_group_t::_error_codes_added = false;

// The class name starts as an allocated empty string, so add_class_level() can extend it with
// realloc() and lookups can match against it before any level exists. The level array has at least
// one element, but _max_levels stays 0 for a limit of 0 or less, so no level can then be added.
option_group_t::option_group_t(int max_class_levels)
    : _options(offsetof(option_t, _link)),
      _class_name(static_cast<char*>(std::calloc(1, 1))),
      _class_levels(new uint32_t[max_class_levels > 0 ? max_class_levels : 1]),
      _max_levels(max_class_levels > 0 ? max_class_levels : 0) {
  if (_class_name == nullptr) W_FATAL(fcOUTOFMEMORY);
  if (!_error_codes_added) {
    // The messages are registered once for all groups, guarded by the static flag. If that fails
    // the process stops.
    if (!w_error_t::insert("Options Package", opt_error_info,
                           sizeof opt_error_info / sizeof opt_error_info[0])) {
      std::cerr << "option_group_t: the options error module cannot be registered" << std::endl;
      std::abort();
    }
    _error_codes_added = true;
  }
}

// The group owns its options: each is taken off the list and deleted, so pointers obtained from
// add_option() or lookup() end with the group.
option_group_t::~option_group_t() {
  while (option_t* opt = _options.pop()) delete opt;
  std::free(_class_name);
  delete[] _class_levels;
}

w_rc_t option_group_t::add_class_level(const char* name) {
  if (_num_levels >= _max_levels) return RC(optTOOMANYLEVELS);
  const std::size_t old_len = std::strlen(_class_name);
  const std::size_t add_len = std::strlen(name);
  // The 2 extra bytes are for the dot and the terminator. Every level ends in a dot: adding "a"
  // and then "bc" gives "a." and then "a.bc.".
  char* grown = static_cast<char*>(std::realloc(_class_name, old_len + add_len + 2));
  if (grown == nullptr) return RC(fcOUTOFMEMORY);
  std::memcpy(grown + old_len, name, add_len);
  grown[old_len + add_len] = '.';
  grown[old_len + add_len + 1] = '\0';
  _class_name = grown;
  // Records where the level's name starts within the class name, for the example above 0 and then
  // 2.
  _class_levels[_num_levels++] = static_cast<uint32_t>(old_len);
  return RCOK;
}

w_rc_t option_group_t::add_option(const char* name, const char* possible_values,
                                  const char* default_value, const char* description, bool required,
                                  option_t::set_func_t set, option_t*& new_opt,
                                  std::ostream* err_stream) {
  new_opt = nullptr;
  option_t* existing = nullptr;
  // The test is for the exact name, so "log" and "logsize" may coexist. An abbreviation that fits
  // both then finds whichever comes first in the list.
  W_DO(lookup(name, true, existing));
  if (existing != nullptr) return RC(optDUPLICATE);

  option_t* opt = new (std::nothrow) option_t;
  if (opt == nullptr) return RC(fcOUTOFMEMORY);
  w_rc_t rc =
      opt->init(name, possible_values, default_value, description, required, set, err_stream);
  if (rc.is_error()) {
    // The option is not on the list yet, so it has to be deleted here. new_opt stays null on every
    // error path.
    delete opt;
    rc.add_trace_info(__FILE__, __LINE__);
    return rc;
  }
  // From here on the group owns the option; new_opt only lends it to the caller.
  _options.append(opt);
  new_opt = opt;
  return RCOK;
}

// Finding nothing is not an error: the result is success with ret null, so callers must test ret.
// The search ends at the first match, and an ambiguous abbreviation is not reported.
w_rc_t option_group_t::lookup(const char* name, bool exact, option_t*& ret) {
  ret = nullptr;
  w_list_i<option_t> it(_options);
  while (option_t* opt = it.next()) {
    if (opt->match(name, exact)) {
      ret = opt;
      break;
    }
  }
  return RCOK;
}

// Turns the class part of the text into an anchored regular expression, matches it against this
// group's class name, then looks up the rest as an option name. For "srv.?.size" the name starts
// at index 6 and the pattern is "^srv\.[^.]*\.$", which matches the class name "srv.one.". If the
// class matches but the option is unknown, the result is success with ret null.
w_rc_t option_group_t::lookup_by_class(const char* class_option, option_t*& ret, bool exact) {
  ret = nullptr;
  const std::size_t len = std::strlen(class_option);
  if (len == 0) return RC(optBADCLASS);

  // The class part ends at the last unescaped ".", "*" or "?"; the option name follows it.
  std::size_t name_start = 0;
  bool marked = false;
  for (std::size_t i = 0; i < len; ++i) {
    const char c = class_option[i];
    if (c == '\\') {
      // Skips the escaped character, so an escaped dot does not end the class part.
      ++i;
    } else if (c == '.' || c == '*' || c == '?') {
      name_start = i + 1;
      marked = true;
    }
  }

  // Converted into a buffer of twice the text's length; the closing "$" and the
  // terminator must fit beside the class part.
  const std::size_t cap = 2 * len;
  char* pattern = new (std::nothrow) char[cap];
  if (pattern == nullptr) return RC(fcOUTOFMEMORY);
  w_auto_delete_array_t<char> pattern_holder(pattern);
  std::size_t out = 0;
  bool overflow = false;
  uint32_t error = 0;
  auto emit = [&](const char* s, std::size_t n) {
    // Keeps 2 bytes free for "$" and the terminator. Once a piece does not fit, all later ones are
    // refused too, so a shorter piece cannot slip in behind a gap.
    if (overflow || out + n + 2 > cap) {
      overflow = true;
      return;
    }
    std::memcpy(pattern + out, s, n);
    out += n;
  };
  // Every character is looked at, so that the last error of the text is the one returned;
  // only the class part is written (an escape pair never straddles its end).
  emit("^", 1);
  for (std::size_t i = 0; i < len; ++i) {
    const char c = class_option[i];
    if (c == ':') {
      error = optSYNTAX;
    } else if (c == ' ' || c == '\t') {
      error = optBADCLASS;
    } else if (c == '\\') {
      // The next character is copied as it stands.
      if (++i < len && i < name_start) emit(&class_option[i], 1);
    } else if (i < name_start) {
      if (c == '.') {
        emit("\\.", 2);
      } else if (c == '*') {
        emit(".*", 2);
      } else if (c == '?') {
        emit("[^.]*", 5);  // any one level name
      } else {
        emit(&c, 1);
      }
    }
  }
  // The order of these tests decides which code is returned: a bad character comes before a
  // missing class mark, and that before a pattern that is too long.
  if (error != 0) return RC(error);
  if (!marked) return RC(optBADCLASS);
  if (overflow) return RC(optCLASSTOOLONG);
  pattern[out++] = '$';
  pattern[out] = '\0';

  if (const char* msg = re_comp_posix(pattern)) {
    std::cerr << "regular expression error: " << msg << std::endl;
    return RC(optBADCLASS);
  }
  // Takes no pattern argument: it matches against the one compiled by the call just above, so
  // nothing else may compile an expression in between.
  if (re_exec_posix(_class_name) != 1) return RC(optUNKNOWNCLASS);
  W_DO(lookup(class_option + name_start, exact, ret));
  return RCOK;
}

w_rc_t option_group_t::set_value(const char* name, bool exact, const char* value, bool override,
                                 std::ostream* err_stream) {
  option_t* opt = nullptr;
  W_DO(lookup(name, exact, opt));
  if (opt == nullptr) return RC(optUNKNOWNOPTION);
  W_DO(opt->set_value(value, override, err_stream));
  return RCOK;
}

// Consumes the "-name value" pairs that belong to this group and leaves everything else in argv in
// its order, so several groups can parse the same arguments in turn. Names may be abbreviated. It
// stops at the first error, with the pairs handled until then already applied and removed.
w_rc_t option_group_t::parse_command_line(const char** argv, int& argc, unsigned int min_len,
                                          std::ostream* err_stream) {
  // Removes n arguments at i; the later ones move down and the freed slots are cleared.
  auto remove = [&](int i, int n) {
    // For {"p", "-x", "1", "f"} with i = 1 and n = 2, "f" moves to index 1, indexes 2 and 3 become
    // null and argc drops to 2.
    for (int j = i; j + n < argc; ++j) argv[j] = argv[j + n];
    for (int j = argc - n; j < argc; ++j) argv[j] = nullptr;
    argc -= n;
  };
  int i = 0;
  while (i < argc) {
    const char* arg = argv[i];
    // The dash counts towards the length: with min_len 2, "-a" is passed over and "-ab" is looked
    // up.
    if (arg == nullptr || arg[0] != '-' || std::strlen(arg) <= min_len) {
      ++i;
      continue;
    }
    option_t* opt = nullptr;
    W_DO(lookup(arg + 1, false, opt));
    if (opt == nullptr) {
      ++i;
      continue;
    }
    if (i == argc - 1) {
      if (err_stream) *err_stream << "missing argument for " << arg;
      remove(i, 1);
      return RC(optBADVALUE);
    }
    // The next argument is taken as the value even if it starts with a dash. Overriding lets the
    // command line replace a value set earlier.
    w_rc_t rc = opt->set_value(argv[i + 1], true, err_stream);
    if (rc.is_error() && err_stream) *err_stream << "bad value for argument " << arg;
    // The pair is removed even when its value was refused. After a removal i is not advanced,
    // because the next argument has moved into this place.
    remove(i, 2);
    if (rc.is_error()) {
      rc.add_trace_info(__FILE__, __LINE__);
      return rc;
    }
  }
  return RCOK;
}

// Goes through the whole list before returning, so that one call reports every missing option and
// not just the first.
w_rc_t option_group_t::check_required(std::ostream* err_stream) {
  bool missing = false;
  w_list_i<option_t> it(_options);
  while (option_t* opt = it.next()) {
    if (opt->is_required() && !opt->is_set()) {
      if (err_stream) {
        *err_stream << "option <" << opt->name() << "> is required but not set\n";
      }
      missing = true;
    }
  }
  return missing ? RC(optNOTSET) : RCOK;
}

void option_group_t::print_usage(bool long_form, std::ostream& out) {
  w_list_i<option_t> it(_options);
  while (option_t* opt = it.next()) {
    // Brackets mark what may be left out: a required option prints as " -name <values>", an
    // optional one as " [-name <values>]".
    out << (opt->is_required() ? " " : " [") << "-" << opt->name();
    if (opt->possible_values() != nullptr) out << " <" << opt->possible_values() << ">";
    if (!opt->is_required()) out << "]";
    if (long_form) {
      out << "\n\t\t" << (opt->description() ? opt->description() : "") << "\n";
      if (opt->default_value() != nullptr) {
        out << "\t\tdefault value: " << opt->default_value() << "\n";
      } else {
        out << "\t\tdefault value: <none>\n";
      }
    }
  }
  if (!long_form) out << std::endl;
}

void option_group_t::print_values(bool long_form, std::ostream& out) {
  out << "Values for options of class " << _class_name << ":";
  if (long_form) out << "\n";
  w_list_i<option_t> it(_options);
  while (option_t* opt = it.next()) {
    // Leaves out options that hold only their default, since init() clears the set mark after
    // storing it.
    if (!opt->is_set()) continue;
    out << (opt->is_required() ? " -" : " [-") << opt->name() << " "
        << (opt->value() != nullptr ? opt->value() : "<not-set>");
    if (!opt->is_required()) out << "]";
    if (long_form) out << "\n";
  }
  if (!long_form) out << std::endl;
}
