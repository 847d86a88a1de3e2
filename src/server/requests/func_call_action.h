// The function-call request (26): a tuple deleted (0) or changed (1) by
// its object id, each turned into one statement that selects the tuple by
// "__oid" and runs through the query driver under the session's user and
// privileges; a large record created (2), appended to (3) or replaced (4)
// on the data server that owns it, once the session's right to change the
// relation whose large-value store holds it is checked.
#pragma once

#include <cstdint>
#include <string>

class QV_Data_t;
class QV_FuncCallReq_t;
struct resObj;
struct TV_Oid;

// The operation's reply in the request's transaction (begun when none is
// attached, committed on success); an error reply for a function id
// without operation, before any transaction is begun.
QV_Data_t* QVfuncCall_Action(QV_FuncCallReq_t* request, int sock);

// Arguments: the relation name with its NUL, the 20-byte object id. The
// success reply or the error reply; args stay the caller's.
QV_Data_t* QVDeleteTuple(const resObj* args);
// Arguments: the file id (12 bytes), the full length (4 bytes, big-endian),
// the data (possibly none: an empty record expecting the full length).
// The object-id message (6) naming the new record, or the error reply.
QV_Data_t* QVCreateRec(const resObj* args);
// Arguments: the record's object id (20 bytes), the data. The object-id
// message naming the record afterwards, or the error reply; a data
// server's refusal is 57 with its text.
QV_Data_t* QVAppendRec(const resObj* args);
QV_Data_t* QVUpdateRec(const resObj* args);
// Arguments: the relation name, the object id, the count n (4 bytes,
// big-endian), n attribute ids (4 bytes each, big-endian) in the
// relation's order, then one value per id in its stored form.
QV_Data_t* QVUpdateTuple(const resObj* args);

// The object id as node.disk.volume.store.page.slot, the slot signed.
std::string oidText(const TV_Oid& id);
// "delete from <relation> where "__oid" = '<id>'" and a line end.
std::string deleteTupleStatement(const char* relation, const TV_Oid& id);
// The text a value's writer put out with its escapes taken back: a
// backslash and "r" is a carriage return, a backslash and any other
// character that character.
std::string textOfWritten(const std::string& written);
// A value's text as one literal that the statement reader takes back as
// that text: a plain decimal number as it is, anything else quoted, its
// quotes doubled and its backslashes and control characters escaped.
std::string sqlLiteral(const std::string& text);
