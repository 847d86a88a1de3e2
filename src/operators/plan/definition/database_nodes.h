// The database nodes, none with inputs, each a single name: CREATEDB makes a
// database (the session has none open, before or after), OPENDB makes the
// named one the session's open database, CLOSEDB closes the session's one
// with its temporary relations dropped, and DROPDB opens the database and
// builds the one RemoveFile that removes all its relations and then drops
// and closes it when the plan ends. Below them the session's open and close
// (setupOpenDb, setupCloseDb), which the session's end calls too.
//
// Invariants:
//   1. The session's catalog facade (its descriptor's catObj) is installed
//      before the database is opened, so everything the opening calls sees
//      it; a failed opening leaves none installed.
//   2. A close always closes: a temporary relation whose drop fails does not
//      keep the database open, and every later one is still dropped.
//   3. A temporary relation's drop names it as one plan token, so a name
//      with a blank or a quote drops that relation and no other.
#pragma once

#include "schedule/virtual_operator.h"

// The one-name body the four nodes share.
class DatabaseNode : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int numInputs() override { return 0; }

  char_array_t dbName;
};

class VirtualCreateDb : public DatabaseNode {
 public:
  // 9 with a database open in the session, nothing made.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
};

class VirtualOpenDb : public DatabaseNode {
 public:
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
};

class VirtualCloseDb : public DatabaseNode {
 public:
  // The name is not looked at. 13 with no database open.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
};

class VirtualDropDb : public DatabaseNode {
 public:
  // For the administrator and the database's owner only (70 otherwise,
  // nothing opened): the right of the DROP DB statement, whatever wrote
  // the plan.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
};

// Opens database name for the calling session: 0, or the internal error
// number recorded with a trace. The open database of that name stays as it
// is (a line on the standard error stream says so); another open one is
// closed first, with its own line, and its close's failure is the answer
// (nothing opened then). On a failure no database is open.
int setupOpenDb(const char* name);
// Drops the session's temporary relations, in the order the catalog lists
// them, each by the plan "dropRelation <name>", and closes its database: 0
// (also with none open), or the first failing drop's code, recorded with a
// trace; the database is closed either way.
int setupCloseDb();
// Drops the open database's temporary relations, keeping it open: 0 (also
// with none open), or the first failing drop's code, recorded with a
// trace; every drop is tried.
int dropSessionTemporaries();
// Closes and frees the session's catalog facade, dropping nothing; nothing
// without one.
void releaseSessionCatalog();
