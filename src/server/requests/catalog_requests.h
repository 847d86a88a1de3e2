// The catalog requests of a session: the open database's name (12), every
// database name (11), and the relations and attributes of the open
// database (18) or of a database the request names (22), each answered
// with its reply or the error manager's error reply.
#pragma once

class QV_Data_t;
template <unsigned short>
class QV_TextBody_t;

// "Database not open." (-1013) without an open database.
QV_Data_t* QVgetDbName_Action(int sock);
// With or without an open database; the session's open database, if any,
// stays open, and one made for the request is gone after it.
QV_Data_t* QVgetAllDbNames_Action(int sock);
// "Database not open." (-1013) without an open database.
QV_Data_t* QVgetMetaData_Action(int sock);
// Opens the named database for the session, reads its metadata and closes
// it; a name that is not one database name is refused (-1007) and nothing
// runs. After a failed metadata read the database stays open.
QV_Data_t* QVgetJavaMetaData_Action(QV_TextBody_t<22>* request, int sock);

// Whether name is one plain name as a statement reads it (a database's, a
// relation's): 1 to 79 letters, digits and underscores, the first a letter.
bool plainSqlName(const char* name);
