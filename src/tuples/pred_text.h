// The predicate notation of plans on the execution side: what the readers
// and writers of predicate trees and expressions (the read*, create* and
// write members of PredTreeNode, PredExpr and PredFuncEntry, defined in
// pred_text.cpp) look relations up in, and the seams they reach the layers
// above through. A text is prefix notation of tokens with white space between
// them, for example
//   and "=" 0 0 BOOL 2attribute STORE_NAME relation "$1" literal STRING
//   'SYS_V_STORE_STATS' NOTNULL attribute TOTAL_ALLOCATED_PAGES relation "$1"
// Plan text is outside input: every refusal is an error number (internal
// error 23 for a text that is no predicate), never a crash or a write past a
// field.
#pragma once

#include "aptree.h"
#include "base_adt.h"
#include "session/catalog.h"
#include "session/extent_rec.h"
#include "tv_oid.h"

// The deepest tree the readers build, counted over the and/or nodes, the
// predicates and every level of expressions below them (a function's
// arguments one level below the function): the walks over predicates and
// expressions recurse, and a tree within the cap fits the stack of a server
// thread (kStatementStackBytes). The cap takes every plan the coordinator
// writes for a statement within its own cap, and the few levels its plan
// nodes add. A deeper text is refused with internal error 23.
inline constexpr int kMaxPredDepth = kMaxTreeDepth + 64;

// The catalog the readers and writers look relations and attributes up in:
// the session catalog of the calling server thread's client descriptor, else
// the one a PredCatalogScope installed on the calling OS thread; null when
// there is neither (the readers then answer internal error 13, "Database not
// open.").
Catalog* predCatalog();

// Installs a catalog for the calling OS thread for the scope's life, for
// tools and tests that read plan text outside a session (a server thread's
// session catalog is taken before it); scopes nest.
class PredCatalogScope {
 public:
  explicit PredCatalogScope(Catalog* c);
  ~PredCatalogScope();
  PredCatalogScope(const PredCatalogScope&) = delete;
  PredCatalogScope& operator=(const PredCatalogScope&) = delete;

 private:
  Catalog* previous;
};

// The data server's record access: a value's access object on the server,
// which can also find the file of a named store on a node and disk of the
// cluster (by a small operator run there). A literal store list naming a
// relation's store is resolved through it; a value whose access object is
// no AdtAccessServer (the client's, or none) cannot be resolved, and the
// literal is refused with data-type error 3.
class AdtAccessServer : public AdtAccess {
 public:
  // Fills fid and returns 0, or returns the error it recorded.
  virtual int getRemoteFid(const char* storeName, int node, int disk, TV_Fid& fid) = 0;
};
