// The process-wide settings of the tarvql shell, read and changed by its
// entry, its command interpreter and its statement reader, and the login
// helpers the start-up and the connect command use.
#pragma once

#include <string>

#include "client_error.h"
#include "mask_secrets.h"
#include "owned_string.h"
#include "string_array.h"

class TarvCursor;

namespace tarvql {

extern const char* clientId;       // -c; "X"
extern const char* clientRc;       // -f: the script file; null for standard input
extern const char* defaultEditor;  // "vi"
extern char* EDITOR;               // owned copy; the set editor command
extern const char* ECHO_PREFIX;    // "CMNT "
extern StringArray History;        // statement texts, oldest first
extern int granOfPrinting;         // at least 1
extern bool pausingMode;
extern bool timeIt;
extern bool skipResult;  // quick mode
extern bool verbose;
extern bool listMode;
extern bool startTarvftp;
extern const char* UserPrompt;    // "Ready> "
extern const char* ServerPrompt;  // "Ready>" and a newline
extern const char* Prompt;
extern char* TagString;  // owned, or null
extern const char* DefaultTagString;
extern int QueryNumber;
extern String expectedError;  // SQL state "class-subclass"; empty: none
extern char* Buffer;          // the statement buffer, owned
extern int BufferSize;        // its size; grows by 1024
extern const char* progname;
inline constexpr int kPGStrSize = 512000;
extern char PGStr[kPGStrSize];
extern const char* UserDelimiter;    // "| "
extern const char* ServerDelimiter;  // "|"
extern const char* Delimiter;
extern TarvErrorStatus::ErrorMode errorMode;

// Replaces an owned text by a copy of text (null for null).
void ReplaceOwned(char*& owned, const char* text);

// Logs in with "user", "user/password" or "user/" (an empty password).
// Without a slash the password comes from the file TARVQL_PASSFILE names,
// when that variable is set, else from the terminal. 0, or the client error
// number (after "*TARVQL ERROR:  User or password is invalid" when the
// server refused the login, else "*TARVQL ERROR:  Login failed: " and what
// the server or the connection said: a busy server, no answer).
int Connect(TarvCursor& cursor, const char* spec);
// Logs in with user and password; a null password is asked for as Connect
// asks for it.
int Authenticate(TarvCursor& cursor, const char* user, const char* password);

// The first line of the password file at path, in password. Refused with a
// reason in error when it is not a regular file, when group or others may
// read or write it, when it cannot be read, or when its first line is
// longer than kMaxPasswordLength bytes.
inline constexpr int kMaxPasswordLength = 256;
bool ReadPasswordFile(const char* path, std::string& password, std::string& error);

// The echo of a statement, the history listings and the edit prompt show
// statements with their passwords masked.
using ::MaskSecrets;

}  // namespace tarvql
