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
// text with every password statement gives after IDENTIFIED BY (as
// MaskSecrets finds them; a quoted one without its quotes, as written and
// with its doubled quotes read as one) replaced by eight asterisks wherever
// it stands: what a parse or a check says about the statement may quote its
// words.
std::string MaskSecretsOf(const char* statement, const std::string& text);
