// The conversion of a checked SELECT, UPDATE or DELETE into the optimizer's
// query graph: its relations, attributes, WHERE conjuncts as predicates,
// target expressions, grouping, ordering and flags, from the parse tree and
// what the checker left in the statement's parser state.
#pragma once

#include "aptree.h"
#include "sql/optimize/aquery.h"
#include "sql/parse/bastnode.h"
#include "sql/parse/parser_state.h"

// Fills q, an empty graph that is the current one, from the checked
// statement stmt and its parser state. The last conjunct of the WHERE clause
// becomes predicate 0. q.init() is the caller's next step.
void Aconvert_statement(Bastnode_t& stmt, Bparser_state_t& state, Aquery_t& q);

// One checked expression as an optimizer tree; the caller owns the tree.
Aptree_t Aast_to_ptree(Bastnode_t& n);
