// Conversion between the optimizer's expression trees and the executable
// predicates and expressions through the predicate notation: one side is
// written as text and the other read from it, over the two input relations
// of the operator. With PRINT_ASCII_TREE set (any value) each intermediate
// text goes to the standard output as one line.
#pragma once

#include "session/extent_rec.h"

struct Aptree_t;
class PredExpr;
class PredFuncEntry;
class PredTreeNode;

// With tree set: a new predicate (or expression) read from the tree's text
// replaces *pred, whose old value is not released. With tree null: a new
// tree read from the predicate's text becomes *tree. A failure is returned;
// an object made before it stays in the caller's pointer for the caller to
// release.
int PtreePredInterconvert(Aptree_t*& tree, PredTreeNode*& pred, const ExtentRec& first,
                          const ExtentRec& second);
int PtreePredInterconvert(Aptree_t*& tree, PredExpr*& expr, const ExtentRec& first,
                          const ExtentRec& second);
// Function entries have no text of their own: a call is a broken invariant
// and stops the process.
int PtreePredInterconvert(Aptree_t*& tree, PredFuncEntry*& entry, const ExtentRec& first,
                          const ExtentRec& second);

// The same over relations named in the session catalog; a null or empty
// second name is no relation.
int PtreePredInterconvert(Aptree_t*& tree, PredTreeNode*& pred, const char* firstName,
                          const char* secondName);
int PtreePredInterconvert(Aptree_t*& tree, PredExpr*& expr, const char* firstName,
                          const char* secondName);
int PtreePredInterconvert(Aptree_t*& tree, PredFuncEntry*& entry, const char* firstName,
                          const char* secondName);
