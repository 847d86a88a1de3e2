// The client request dispatcher and the handlers this server answers: the
// login (27), the SQL text (3: a server command, else a statement for the
// query driver), the explicit transactions (14, 15, 16), the port data
// (28) and the raster fetch (5). Every other request of the
// protocol's table is answered "Not implemented." until its handler exists;
// types without a handler get no reply. Each handler runs on the session
// thread and answers with a new reply or the error manager's error reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "printable.h"

class ClientDesc;
class LoginCheck;
class QV_Data_t;
class QV_AuthenticateData_t;
class QV_PortData_t;
template <unsigned short>
class QV_TextBody_t;

// The reply to send, or null for none. The request stays the caller's.
QV_Data_t* dispatcher(QV_Data_t* request, int sock);
// Null when the calling session is authenticated, else the error reply of
// internal error 67.
QV_Data_t* EnforceAuthentication();

QV_Data_t* QVauthenticate_Action(QV_AuthenticateData_t* request, int sock);
QV_Data_t* QVevalSql_Action(QV_TextBody_t<3>* request, int sock);
QV_Data_t* QVport_Action(QV_PortData_t* request, int sock);
// Begin, commit and abort of the session's explicit transaction: the
// success reply, or an error reply ("Transaction Not Found" for a commit or
// abort without one, internal error 3 otherwise).
QV_Data_t* QVsmBeginXct_Action(int sock);
QV_Data_t* QVsmCommitXct_Action(int sock);
QV_Data_t* QVsmAbortXct_Action(int sock);
// The id of the last monitored statement; -1 before the first.
extern int CurrentQId;
// The query results a session keeps, not dropped yet, at most: a statement
// whose result would be one more is refused and its result dropped, so that
// results never read cannot fill the disks.
constexpr int32_t kMaxKeptResults = 200;
// What port data tells of a session, kept in its descriptor.
void recordPortData(ClientDesc& d, const QV_PortData_t& request);
QV_Data_t* QVfetchChunk_Action(QV_Data_t* request, int sock);

// A login checked on the calling session thread: in a local transaction of
// its own when the check reads the catalog and none is attached. 0 with ok
// set when the account matches; else 0 with ok clear, or an internal error
// number (recorded).
int checkLogin(LoginCheck& check, const std::string& name, const std::string& password, bool& ok,
               std::string& account);
// The parts of a login's text: newlines first are skipped, then the name
// runs up to a newline, the password is all after it (newlines too).
void splitLogin(std::string_view text, std::string_view& name, std::string_view& password);
// The normal form of a login part: a text beginning with a double quote
// loses its quotes and has its escapes resolved, any other is upper-cased.
std::string loginNormalForm(std::string_view part);
// Whether the login text names a user or a password (false: the empty
// login of an anonymous session); user = the name's normal form that the
// back-off counts under, empty for a name no account can have.
bool loginBackoffKey(const char* text, std::string& user);
