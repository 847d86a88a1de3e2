// Letter-style command-line scanner (see w_getopt.h). The position inside a group of
// letters ("-abc") is process-wide, as in POSIX; it is tied to the argument it was taken
// from, so a caller that moves optind or passes another vector never reads past an argument.
#include "w_getopt.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace w_getopt {

char* optarg = nullptr;
int optind = 1;
int opterr = 1;
int optopt = 0;

namespace {

// Index of the next letter inside the argument `letters_of`; 1 means "start of a new argument".
int letter_pos = 1;
const char* letters_of = nullptr;

void complain(const char* program, const char* what, int letter) {
  if (opterr != 0) {
    std::fprintf(stderr, "%s: %s -- %c\n", program != nullptr ? program : "", what, letter);
  }
}

// Moves on to the next argument.
void next_argument() {
  ++optind;
  letter_pos = 1;
  letters_of = nullptr;
}

}  // namespace

int getopt(int argc, char* const* argv, const char* optstring) {
  if (optind <= 0) {
    optind = 1;
    letter_pos = 1;
    letters_of = nullptr;
  }
  if (optind >= argc || argv[optind] == nullptr) return -1;
  const char* arg = argv[optind];
  if (letter_pos > 1 && arg != letters_of) letter_pos = 1;  // caller moved on
  if (letter_pos == 1) {
    if (arg[0] != '-' || arg[1] == '\0') return -1;
    if (std::strcmp(arg, "--") == 0) {
      next_argument();
      return -1;
    }
    letters_of = arg;
  }

  const int letter = static_cast<unsigned char>(arg[letter_pos]);
  optopt = letter;
  const char* spec = letter == ':' ? nullptr : std::strchr(optstring, letter);
  if (spec == nullptr) {
    complain(argv[0], "illegal option", letter);
    if (arg[++letter_pos] == '\0') next_argument();
    return '?';
  }

  if (spec[1] == ':') {
    if (arg[letter_pos + 1] != '\0') {
      optarg = const_cast<char*>(arg + letter_pos + 1);
      next_argument();
    } else if (optind + 1 >= argc || argv[optind + 1] == nullptr) {
      complain(argv[0], "option requires an argument", letter);
      next_argument();
      return '?';
    } else {
      optarg = argv[optind + 1];
      next_argument();
      ++optind;
    }
  } else {
    optarg = nullptr;
    if (arg[++letter_pos] == '\0') next_argument();
  }
  return letter;
}

bool parse_number(const char* text, long long lo, long long hi, long long& out) {
  if (text == nullptr) return false;
  const char* digits = text[0] == '-' ? text + 1 : text;
  // strtoll would skip blanks and take a '+': only digits are a number here.
  if (!std::isdigit(static_cast<unsigned char>(digits[0]))) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  out = v;
  return true;
}

long long number_or_exit(const char* program, const char* text, long long lo, long long hi) {
  long long v = 0;
  if (!parse_number(text, lo, hi, v)) {
    std::fprintf(stderr, "%s: bad number \"%s\" (%lld to %lld)\n", program, text ? text : "",
                 lo, hi);
    std::exit(2);
  }
  return v;
}

}  // namespace w_getopt
