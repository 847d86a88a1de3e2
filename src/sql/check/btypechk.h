// What the checks of the operator classes share: the statement being
// checked, the report of its first error, fresh semantic records, the
// conversion of a checked expression to a required type, and the check of
// a whole parsed statement as the query driver runs it.
#pragma once

#include <string>
#include <vector>

#include "adt_info.h"
#include "sql/parse/bastnode.h"
#include "sql/parse/parser_state.h"

// The parser state of the statement the running session thread checks.
// Checks run only inside a statement, whose driver installed it.
Bparser_state_t& Bchecked_state();

inline bool Bcheck_failed(const Bparser_state_t& s) { return s.errstream.error != 0; }
inline bool Bcheck_failed() { return Bcheck_failed(Bchecked_state()); }

// Writes "Error: line <line>. " and the parts as the statement's error,
// in place of any text before, and sets the error flag.
template <class... Parts>
void Breport(int line, const Parts&... parts) {
  Berrstream_t& es = Bchecked_state().errstream;
  _B_err_line(es, line);
  (es << ... << parts);
  _B_err_set(es, 1);
}

// Replaces n's semantic record by a fresh one and returns it.
Bsem_rec_t& Bfresh_sem(Bastnode_t& n);

// Makes the checked expression e yield exactly target: unchanged, or
// rewritten into a call of the registered conversion named after target
// (folded into a literal when e is one). 1, or 0 with the error reported.
int resolveTypes(const AdtInfo::AttrType& target, Bastnode_t& e);

// Runs a type function at check time (Acat_t::func_exec): 0, or -1 after
// a failure, whose reason (the type's explanation, else its error's text)
// the statement keeps when it is its first (value_failure). The errors the
// function recorded are taken back: the check reports the failure.
int Bcheck_exec(AdtInfo::FuncId id, baseAdt* self, baseAdt* result, int argc, baseAdt** args);

// baseAdt::coerce of value into type at check time: 0, or its error code,
// kept as Bcheck_exec keeps a failure.
int Bcheck_fit(baseAdt& value, const AdtInfo::AttrType& type);

// ": " and the reason of the statement's first failed type function, or
// nothing: the end of the check's message of that failure.
std::string Bvalue_failure();

// The depth of the tree under root (1 for a node alone), walked without
// recursion.
int Btree_depth(const Bastnode_t& root);
// The levels of a tree the walks that recurse over it may still take on the
// running thread's stack (at most kMaxTreeDepth).
int Bstack_levels();

// The names of a CREATE TABLE's attribute placements, in statement order:
// attribute, device, attribute, device, ... (the grammar nests the pairs
// in lists of lists).
void Bplacement_names(const Bastnode_t& list, std::vector<const char*>& names);

// Checks the statement state holds in its root, on the running session
// thread with state installed as its statement's: 0, or
// tarvQ_TYPECHK_ERROR recorded with the error stream's text as its
// explanation, as the query driver reports a failed check.
int Btypecheck_statement(Bparser_state_t& state);
