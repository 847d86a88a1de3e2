// The options' single current regular expression, over the POSIX regcomp/regexec calls.
// One pattern per process, replaced by the next compilation: not for concurrent use.
#pragma once

// Compiles pattern as a POSIX basic regular expression (no subexpression reporting),
// freeing the previous one. Returns null, or the error text (at most 200 characters, in a
// static buffer overwritten by the next call).
const char* re_comp_posix(const char* pattern);

// 1 when the current pattern matches text; 0 when it does not (and then the pattern is
// freed); -1 when no pattern is compiled.
int re_exec_posix(const char* text);
