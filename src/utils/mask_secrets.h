// Masking of passwords in statement texts: whatever may show or keep a
// statement (the shell's echo and history, the server's query log) writes
// it through MaskSecrets, so no password given after IDENTIFIED BY is
// shown or stored.
#pragma once

#include <string>

// text (null: the empty text) with the word after each IDENTIFIED BY (any
// case, any white space between, whole words only) replaced by eight
// asterisks: a quoted one inside its quotes (a doubled quote stays inside;
// an unterminated one runs to the end), a bare one up to white space, ';',
// ',' or ')'.
std::string MaskSecrets(const char* text);
