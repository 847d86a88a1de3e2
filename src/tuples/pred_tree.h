// Predicate trees: and/or nodes over relational predicates, which compare
// two expressions, and null predicates, which test one, evaluated on a left
// and a right tuple into an SQL truth value of three states. A tuple, or a
// pair, qualifies only on SQLtrue. A tree is built once, then evaluated once
// per tuple or pair by one thread at a time: evaluation changes no node's
// shape, only its expressions' values and its plan.
//
// Shapes: and/or nodes have both subtrees and no expressions; a relational
// node both expressions and no subtrees; a null predicate exactly one
// expression (left or right); an empty node nothing, and every tuple
// satisfies it. Nodes are given their shape only by the set* builders,
// which refuse any other, so evaluation never meets a shape it cannot serve.
#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "adt_info.h"
#include "pred_expr.h"
#include "pred_pool.h"

class Tuple;
class Valise;
struct Aptree_t;
struct AttrRec;
struct ExtentRec;
struct TV_Oid;

class PredTreeNode {
 public:
  enum NodeType : int32_t {
    _and = 0,
    _or = 1,
    _predicate = 2,
    _nullpredicate = 3,
    _projection = 4,
    _empty = 5,
  };
  enum SQLBool : int32_t { SQLunknown = -1, SQLfalse = 0, SQLtrue = 1 };

  PRED_POOLED(PredTreeNode)

  PredTreeNode();
  ~PredTreeNode();
  PredTreeNode(const PredTreeNode&) = delete;
  PredTreeNode& operator=(const PredTreeNode&) = delete;

  // The builders: each replaces what the node held (released as purge
  // does) with the given parts, which it owns from now on. A missing
  // subtree, a missing expression, an expression without a value, or a
  // null predicate with both or neither expression is internal error 36
  // ("Corrupted predicate tree."): the node stays as it was and the given
  // parts are released. The operator is not judged here: a relational node
  // whose operator is no comparison, or a null predicate whose operator is
  // no null test, fails when it is evaluated.
  int setAnd(std::unique_ptr<PredTreeNode> left, std::unique_ptr<PredTreeNode> right);
  int setOr(std::unique_ptr<PredTreeNode> left, std::unique_ptr<PredTreeNode> right);
  int setPredicate(AdtInfo::Operators op, std::unique_ptr<PredExpr> left,
                   std::unique_ptr<PredExpr> right);
  int setNullPredicate(AdtInfo::Operators op, std::unique_ptr<PredExpr> left,
                       std::unique_ptr<PredExpr> right);

  // Evaluates the tree on the two tuples. And and or evaluate left before
  // right and skip the right subtree when the left one decides; a
  // relational node evaluates both expressions before it looks at nulls,
  // and a null operand makes it SQLunknown. On a failure result is not to
  // be used.
  int evalPred(SQLBool& result, const Tuple& left, const Tuple& right);
  static bool SQLIsTrue(SQLBool b) { return b == SQLtrue; }

  // Makes this (empty) node the predicate an optimizer tree gives, over the
  // first and the second input relation: and/or nodes of exactly two
  // arguments, comparisons (operands in their order), "between" as the and
  // of ">=" and "<=". Any other kind, or an and/or of another argument
  // count, is internal error 37. The optimizer tree is left as it was; on a
  // failure the node holds what was built, for purge.
  int transform(const Aptree_t& tree, const ExtentRec& first, const ExtentRec& second);
  // The result type of an optimizer expression without converting it: the
  // unset type for an empty tree, a literal's type, an attribute's (the
  // object-id type for "__oid"), a function node's result type; any other
  // kind is internal error 38. Relations are looked up by name (null or
  // empty: no relation).
  static int getExprType(const Aptree_t& tree, AdtInfo::AttrType& resultType, const char* firstName,
                         const char* secondName);

  // The packed form, pre-order: int node type, int operator, then for the
  // left and right expression and the left and right subtree a flag and,
  // when set, its form. 0, or the error of an expression that cannot be
  // packed (the Valise is then not to be sent).
  int pack(Valise& v) const;
  // Reads that form into this empty node. Shapes the builders refuse, node
  // types and operators outside their tables, and trees deeper than the
  // reader's cap are internal error 45; nothing of a refused node is kept.
  int unpack(Valise& v, int depth = 0);

  // Analyses for index scans, joins and object-id fetches
  // (pred_analysis.cpp). Bounds of an index scan: on a comparison leaf of an
  // attribute and a constant (either order, the operator flipped when the
  // constant is first) one bound; on an and of two such leaves a range,
  // ordered by the first child's operator as written. The values are the
  // predicate's own holders. Any other shape is internal error 37.
  int getIndexValue(bool& isRange, AdtInfo::Operators& op1, baseAdt*& val1, AdtInfo::Operators& op2,
                    baseAdt*& val2);
  // A word lookup in a text index: contains_word(text, 'word') compared with
  // the BOOL constant true. value becomes a new INT (the caller's) holding the
  // word's index key, op _eq. A word that is not one word is internal error
  // 68.
  int is_method_index_lookup(baseAdt*& value, AdtInfo::Operators& op, bool& found);
  // Index-join analysis of a comparison leaf: the indexed attribute of the
  // second relation, a copy of the probe side over the first, the operator
  // reading indexed-op-probe.
  int processIdxPred(ExtentRec& first, ExtentRec& second, AttrRec& firstRec, AttrRec& secondRec,
                     PredExpr& probe, AdtInfo::Operators& op) const;
  // The catalog records of the two attributes of a join predicate.
  int processJoinPred(ExtentRec& first, ExtentRec& second, AttrRec& firstRec,
                      AttrRec& secondRec) const;
  // The same two analyses of an optimizer comparison node
  // (pred_convert.cpp): its sides converted, the probe into probe and the
  // indexed side into indexed. A node that is no comparison is internal
  // error 37, a comparison kind without an operator 31.
  static int processIdxPred(const Aptree_t& tree, ExtentRec& first, ExtentRec& second,
                            AttrRec& firstRec, AttrRec& secondRec, PredExpr& probe,
                            PredExpr& indexed, AdtInfo::Operators& op);
  static int processJoinPred(const Aptree_t& tree, ExtentRec& first, ExtentRec& second,
                             AttrRec& firstRec, AttrRec& secondRec);
  // True when the predicate compares the object id with a constant by
  // equality (either order); oid is read from the constant's text. A null
  // test of the object id answers true and leaves oid as it was.
  bool isOidLookup(TV_Oid& oid) const;

  // Substitution over the tree, left before right (pred_substitute.cpp); the
  // first failure ends the walk.
  int substitute(const PredExpr& pattern, baseAdt* value);
  int substitute(baseAdt* value);
  // The same, the pattern and value already checked by the caller's walk.
  int substituteChecked(const PredExpr& pattern, baseAdt* value);
  // Memory estimates and grants (pred_mem_use.cpp); they return 0, what
  // the nested calls return is not passed up.
  int getMemUse(const MemUseHint& hint, MemUseInfo& info);
  int setMemUse(const MemUseHint& hint, const MemUseSpec& spec);

  // Makes the node empty without releasing anything.
  void reset();
  // Releases the subtrees and the expressions, then resets.
  void purge();
  // A deep copy (PredExpr::copy for the expressions); null when a part
  // cannot be copied, its error recorded.
  PredTreeNode* clone() const;
  // Releases the node's parts, then makes it a deep copy of o; a copy that
  // fails leaves the node empty and returns the error.
  int copy(const PredTreeNode& o);
  bool isEmpty() const { return type == _empty; }

  NodeType nodeType() const { return type; }
  AdtInfo::Operators getOp() const { return op; }
  PredExpr* leftExpr() const { return lExpr; }
  PredExpr* rightExpr() const { return rExpr; }
  PredTreeNode* leftTree() const { return left; }
  PredTreeNode* rightTree() const { return right; }

  // Text form (pred_text.h). Each reader fills a new or reset node and
  // returns 0 or an error number; on a failure the node may hold what was
  // read and is not to be evaluated. read takes one whole predicate; the
  // others the rest after their keyword or operator word.
  int read(std::istream& in, ExtentRec& left, ExtentRec& right);
  // Over relations named in the session catalog; a null or empty name is
  // the empty relation record.
  int read(std::istream& in, const char* leftName, const char* rightName);
  int readBooleanNode(std::istream& in, ExtentRec& left, ExtentRec& right, NodeType t);
  int readRelopNode(std::istream& in, ExtentRec& left, ExtentRec& right, AdtInfo::Operators op);
  // x, lo and hi, read as x >= lo and a copy of x <= hi.
  int readBetweenNode(std::istream& in, ExtentRec& left, ExtentRec& right);
  int readNullPredicateNode(std::istream& in, ExtentRec& left, ExtentRec& right, bool isNull);
  // Assembling: the node becomes t over the two subtrees, or the comparison
  // op of the two expressions, taking them over; a null part is internal
  // error 23 (the other part is released).
  int readBooleanNode(PredTreeNode* l, PredTreeNode* r, NodeType t);
  int readRelopNode(PredExpr* l, PredExpr* r, AdtInfo::Operators op);
  // Appends the predicate's text; an empty node, a projection node, or a
  // tree deeper than kMaxPredDepth is internal error 23 (what was written
  // before is to be discarded).
  int write(std::ostream& out, ExtentRec& left, ExtentRec& right) const;

  // New nodes read by the reader of the same name (or made by the
  // assembling one), or null when that failed.
  static PredTreeNode* createPredTree(std::istream& in, ExtentRec& left, ExtentRec& right);
  static PredTreeNode* createBooleanNode(std::istream& in, ExtentRec& left, ExtentRec& right,
                                         NodeType t);
  static PredTreeNode* createBooleanNode(PredTreeNode* l, PredTreeNode* r, NodeType t);
  static PredTreeNode* createRelopNode(std::istream& in, ExtentRec& left, ExtentRec& right,
                                       AdtInfo::Operators op);
  static PredTreeNode* createRelopNode(PredExpr* l, PredExpr* r, AdtInfo::Operators op);
  static PredTreeNode* createBetweenNode(std::istream& in, ExtentRec& left, ExtentRec& right);
  static PredTreeNode* createNullPredicateNode(std::istream& in, ExtentRec& left, ExtentRec& right,
                                               bool isNull);

 private:
  struct Step;
  struct Probe;
  struct Watch;
  struct Plan;
  // How evalPred runs a sole group (chosen for the class of its first leaf).
  using Sole = int (*)(PredTreeNode& n, SQLBool& result, const Tuple& l, const Tuple& r);

  // The text reader shapes its nodes without plans.
  friend class PredTextReader;

  int setBoolean(NodeType kind, std::unique_ptr<PredTreeNode> l, std::unique_ptr<PredTreeNode> r);
  // The builders without the plan, for a reader building a tree from its
  // leaves up: only the root it returns is planned, once.
  int shapeBoolean(NodeType kind, std::unique_ptr<PredTreeNode> l, std::unique_ptr<PredTreeNode> r);
  int shapeLeaf(NodeType kind, AdtInfo::Operators o, std::unique_ptr<PredExpr> l,
                std::unique_ptr<PredExpr> r);
  // A deep copy of the node's parts into to, which holds none; no plan is
  // made below the node the copy was asked of. On a failure to holds what
  // was copied, for its release.
  int copyInto(PredTreeNode& to) const;

  // The plan: the tree laid out as one flat sequence of steps, leaves and
  // the jumps and joins of its and/or nodes, made when the node gets its
  // shape and run by evalPred. A comparison of a left-tuple attribute with
  // a constant of the same built-in type (TINYINT, SMALLINT, INT, BIGINT,
  // REAL or STRING) is compiled into a probe: a function chosen for its
  // class when the plan is made, which decides it from the record's bytes
  // with the type's own order but no dispatch through the type framework;
  // every other leaf, and a record or locator a probe does not serve in
  // line, goes the full way. The plan is remade when a node or expression
  // of the tree has changed since it was made; a subtree's plan is dropped
  // when a node adopts it.
  void dropPlan();
  // Plans afresh, the epoch noted first.
  void replan();
  // The same for a tree of the given numbers of nodes and of and/or nodes
  // (the plan's room is sized by them; other numbers only cost growth).
  void replan(size_t nodes, size_t joins);
  // A reader's return: the tree it read (nodes and joins counted as it
  // built them), shaped without plans, planned from this root once it
  // read whole.
  int planned(int rc, size_t nodes, size_t joins) {
    if (rc == 0) replan(nodes, joins);
    return rc;
  }
  // Whether the watched nodes from at on are the subtree n as it is now,
  // every node and expression unchanged; at moves past them. Only live
  // nodes, reached from this one, are read.
  bool planHolds(const PredTreeNode* n, size_t& at) const;
  // Refreshes the plan when anything changed since it was checked last.
  void checkPlan();
  int runPlan(SQLBool& result, const Tuple& l, const Tuple& r);
  // evalPred's way out of line: the plan checked and run.
  int evalPlan(SQLBool& result, const Tuple& l, const Tuple& r);
  // The sole group's entry for a record whose count is not the one held:
  // its header read and checked in full, soleHeld its count when it holds
  // the group, the plan's way when it does not.
  int enterAnew(SQLBool& result, const Tuple& l, const Tuple& r);
  // A leaf the plan does not decide itself: a full way's node, or a typed
  // step's record it does not serve in line.
  static int fullWay(const Step& s, SQLBool& out, const Tuple& l, const Tuple& r);
  // A leaf's failure rc, with one trace entry for each and/or node above.
  static int failed(uint32_t depth, int rc);
  // Adds subtree n's nodes, and its and/or nodes, to the counts.
  static void countNodes(const PredTreeNode* n, size_t& nodes, size_t& joins);
  // Appends the steps of subtree n, which has depth and/or nodes above it.
  void emit(PredTreeNode* n, uint32_t depth);
  // Makes the last step followed by a branch or a join.
  void follow(uint8_t then, SQLBool decides, uint32_t target);
  // Whether steps[at] can join a group of the and (decides SQLfalse) or
  // the or (SQLtrue) node above it: a typed leaf, or a group of that node's
  // kind, followed by nothing yet.
  bool groupable(size_t at, SQLBool decides) const;
  // Makes the last two steps, both groupable, one group deciding as decides.
  void merge(SQLBool decides);
  // Lays the typed leaves out as the probes the steps run: each group's
  // in a row, chained, a pause after every kChunk of them, closed by an
  // end probe.
  void compileProbes();
  // Makes p a probe of the comparison n when it is one a probe serves.
  static bool planTyped(const PredTreeNode* n, Probe& p);

  // The full way of one leaf.
  int evalCompare(SQLBool& result, const Tuple& l, const Tuple& r);
  int evalNullTest(SQLBool& result, const Tuple& l, const Tuple& r);

  NodeType type = _empty;
  AdtInfo::Operators op = AdtInfo::_noop;
  PredExpr* lExpr = nullptr;      // owned
  PredExpr* rExpr = nullptr;      // owned
  PredTreeNode* left = nullptr;   // owned
  PredTreeNode* right = nullptr;  // owned
  // The plan, out of line: only a planned root holds one (null
  // elsewhere), so that the nodes a read makes by the thousand stay small.
  // What evalPred reads of it per tuple is kept here.
  Plan* plan = nullptr;  // owned
  // The plan is one group step, or one typed leaf, which evalPred runs
  // itself: then the plan's checkedAt, otherwise 0 (never an epoch), so
  // that evalPred asks both with one comparison.
  uint64_t soleAt = 0;
  // How evalPred runs it (chosen for the class of its first leaf) and its
  // first probe, within the plan's probes (which are not changed until the
  // next plan).
  Sole soleRun = nullptr;
  const Probe* soleFirst = nullptr;
  // The count of the last record found to hold the sole group (or the
  // group's attribute count), its first slot, and the length a record of
  // that count needs: its header and every slot the group reads.
  struct Held {
    uint32_t count, first, need;
  } soleHeld = {0, 0, 0};
  // Rises whenever the node's shape changes (reset does it, for every
  // builder, purge and copy).
  uint32_t changes = 0;
};
