// Letter-style command-line scanner of the foundation layer, following the POSIX getopt
// convention, and the reader of numbers given on command lines. It lives in namespace w_getopt so that it never clashes with the C library's
// getopt, optarg, optind, opterr and optopt, which <unistd.h> declares at global scope.
#pragma once

namespace w_getopt {

// Argument of the option letter just returned, or null.
extern char* optarg;
// Index of the next argument to scan; starts at 1. Setting it to 0 restarts the scan.
extern int optind;
// When not 0, complaints go to the standard error stream.
extern int opterr;
// The option letter last examined.
extern int optopt;

// Returns the next option letter of argv, '?' for an unknown letter or a missing argument,
// and -1 at the end of the options: past the last argument, at the first argument that
// does not begin with '-' or is "-" alone, and after "--" (which is consumed). A letter
// followed by ':' in optstring takes the rest of its argument, or the next argument, as
// optarg. Keeps process-wide state: not for concurrent use.
int getopt(int argc, char* const* argv, const char* optstring);

// Reads an option's value as a whole decimal number within [lo, hi]: digits
// with an optional leading '-', nothing before or after them. False (out
// untouched) for anything else, so that a program says which value is bad
// instead of taking a prefix or throwing.
bool parse_number(const char* text, long long lo, long long hi, long long& out);

// parse_number for a program's arguments: the value, or an error line
// `<program>: bad number "<text>" (<lo> to <hi>)` and exit status 2.
long long number_or_exit(const char* program, const char* text, long long lo, long long hi);

}  // namespace w_getopt
