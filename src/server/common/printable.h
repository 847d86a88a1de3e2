// The printable form of text from outside the process, for the server's
// output.
#pragma once

#include <string>
#include <string_view>

// text with every control character written as \xHH, so that a user name
// cannot forge or break lines of the server's output.
std::string printable(std::string_view text);
