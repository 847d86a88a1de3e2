// The session's right to a stored object named by its id, for the object
// fetch (6) and the record functions (function call 26, ids 2 to 4): the
// id's store is asked for its name on the data server that holds it, the
// name mapped through the session's catalog to a relation, and the right
// checked there, all before a byte goes to the client or a record changes.
#pragma once

#include <string>

struct TV_Fid;

enum class ObjectUse { kRead, kWrite };

// 0 when the session may read (kRead) or change (kWrite) the records of
// file's store; else the refusal, recorded: 70
// (tarvNOT_AUTHORIZED_FOR_COMMAND) for a store of no relation of the open
// database (the catalog volume's, an index, another database's, an
// unnamed one, one of a node or disk the cluster does not have), for a
// catalog relation (ids 0 to 1000: no one, the administrator neither,
// reaches catalog rows by id), for a relation the session may not read or
// change, and for a write to a relation's own store, whose records are its
// tuples; 13 without a database open; 72 when the data server died. A read
// needs SELECT, a write INSERT or UPDATE; a temporary relation of the
// session is the session's.
int checkObjectAccess(const TV_Fid& file, ObjectUse use);

// The relation a store name of a name index ("<database>.<object>") stands
// for in the session's open database: 0 with relation and its id, and
// ownStore set when the store is the relation's own; 70 (recorded) for a
// name of another database or of no relation's store.
int relationOfStore(const std::string& storeName, std::string& relation, int& relId,
                    bool& ownStore);
