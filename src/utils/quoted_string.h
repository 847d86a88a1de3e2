// Quoted strings: any text (blanks, quotes, control bytes included) enclosed
// in a quote character with backslash escapes, so that it travels inside the
// line-oriented plan text and the login request and reads back unchanged.
// Literals use the single quote with quoting forced, names the double quote
// with quoting only when they are not plain words.
#pragma once

#include <istream>
#include <ostream>
#include <string>

// The escapes with a letter: escape_from[i] is written as a backslash and
// escape_to[i]. The quote character is written as a backslash and itself;
// every other byte outside printable ASCII (32 to 126) as a backslash and
// exactly three octal digits.
inline constexpr char escape_from[] = {'\\', '\r', '\b', '\f', '\n', '\t'};
inline constexpr char escape_to[] = {'\\', 'r', 'b', 'f', 'n', 't'};

// Reads one quoted text from `in`, which must be at the opening quote, and
// writes it decoded to `out`. A doubled quote stands for one quote; after a
// backslash, the quote, a backslash and the letters of escape_to stand for
// their characters, one to three octal digits for the byte of their low 8
// bits, and any other character for itself. At the closing quote a zero byte
// is written and the character after the quote is left in `in`; answers 0.
// A first character that is not `quote` is consumed, nothing is written and
// data-type error 5 is recorded and answered. When `in` ends or fails inside
// the text the answer is still 0, but no zero byte is written and `in` shows
// eof and fail (or bad): a caller that needs the whole text checks `in`.
int readQuotedString(std::istream& in, std::ostream& out, char quote);
// The same into `text`, which then holds the decoded text alone (no zero
// byte is added); the answer and the state of `in` are as above.
int readQuotedString(std::istream& in, std::string& text, char quote);

// Writes `text` (null counts as empty) to `out`. Unless `force`, a plain word
// (only ASCII letters, digits and '_'; the empty text is one) is written
// as it is, without quotes; anything else goes between two `quote`s with the
// escapes above. Answers 0; failures of `out` show in its state.
int writeQuotedString(std::ostream& out, const char* text, bool force, char quote);

// Decodes in place a text that begins with a double quote: the decoded text
// and its zero byte replace it from its first byte (each escape yields at
// most one byte and the opening quote none, so the output never overtakes
// the input). Answers what readQuotedString would: 5 (buffer unchanged) when
// text is null or does not begin with a double quote; 0 otherwise. Without a
// closing quote the decoded bytes are followed by the rest of the original.
int removeEscapeSequences(char*& text);

// The longest name or literal plan text carries: a token buffer holds this
// many characters and a zero byte, and the reader cuts anything longer.
inline constexpr int kPlanNameMax = 79;

// writeQuotedString for plan text, which must read back token for token: a
// text longer than kPlanNameMax characters is refused (nothing is written,
// internal error 22 is recorded and answered), since the reader would cut
// it; the empty text is written quoted even when not forced, so that it
// stays a token; a '$' inside it goes out as "\044", so that the plan
// reader's definitions never reach into it. Answers 0 otherwise.
int writePlanToken(std::ostream& out, const char* text, bool force, char quote);
