// Conversions through the predicate notation, for predicates, expressions
// and the elements of projection lists.
#include "pred_interconvert.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "aptree.h"
#include "expr_catalog.h"
#include "large_stores.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "relation_catalog.h"
#include "tuple_check.h"

namespace {

void printText(const std::string& text) {
  if (std::getenv("PRINT_ASCII_TREE") == nullptr) return;
  std::cout << text << '\n' << std::flush;
}

// A stream costs the locale's facets each time one is made, several times
// what converting a short expression costs: one pair per process thread
// serves every conversion, and a conversion that starts while the pair is
// in use (another cooperative thread's, blocked in a catalog read) makes
// its own.
struct TextStreams {
  std::ostringstream out;
  std::istringstream in;
  bool busy = false;
};
thread_local TextStreams shared;

class Streams {
 public:
  Streams() : _mine(!shared.busy) {
    if (!_mine) {
      _own = std::make_unique<TextStreams>();
      return;
    }
    shared.busy = true;
    // Back to the state a new stream has: a writer may leave flags,
    // precision or a width behind.
    for (std::ios* s : {static_cast<std::ios*>(&shared.out), static_cast<std::ios*>(&shared.in)}) {
      s->clear();
      s->flags(std::ios::dec | std::ios::skipws);
      s->precision(6);
      s->width(0);
      s->fill(' ');
    }
    shared.out.str(std::string());
  }
  ~Streams() {
    if (_mine) shared.busy = false;
  }
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  std::ostringstream& out() { return _mine ? shared.out : _own->out; }
  // The input stream over text, from its start.
  std::istringstream& in(const std::string& text) {
    std::istringstream& s = _mine ? shared.in : _own->in;
    s.str(text);
    s.clear();
    return s;
  }

 private:
  const bool _mine;
  std::unique_ptr<TextStreams> _own;
};

// The optimizer tree's text read by the reader of T into a new T.
template <class T>
int fromTree(const Aptree_t& tree, T*& obj, const ExtentRec& first, const ExtentRec& second) {
  Streams streams;
  std::ostringstream& out = streams.out();
  if (int rc = tree.write(out, first.name, second.name, "", "")) return TUPLE_CALLED(rc);
  const std::string text = out.str();
  printText(text);
  ExtentRec a = first, b = second;
  obj = new T;
  if (int rc = obj->read(streams.in(text), a, b)) return TUPLE_CALLED(rc);
  return 0;
}

// The text T's writer gives read into a new optimizer tree.
template <class T>
int toTree(Aptree_t*& tree, const T& obj, const ExtentRec& first, const ExtentRec& second) {
  ExtentRec a = first, b = second;
  Streams streams;
  std::ostringstream& out = streams.out();
  if (int rc = obj.write(out, a, b)) return TUPLE_CALLED(rc);
  const std::string text = out.str();
  printText(text);
  tree = new Aptree_t;
  if (int rc = tree->read(streams.in(text), first.name, second.name, "", ""))
    return TUPLE_CALLED(rc);
  return 0;
}

template <class T>
int convert(Aptree_t*& tree, T*& obj, const ExtentRec& first, const ExtentRec& second) {
  if (tree != nullptr) return fromTree(*tree, obj, first, second);
  // Neither side: nothing to convert from, a caller's broken invariant.
  TUPLE_CHECK(obj != nullptr);
  return toTree(tree, *obj, first, second);
}

// The records of the named relations; a null or empty second name is none.
int lookUp(const char* firstName, const char* secondName, ExtentRec& first, ExtentRec& second) {
  if (int rc = TgetExtentRec(firstName, first)) return TUPLE_CALLED(rc);
  if (secondName != nullptr && secondName[0] != '\0')
    if (int rc = TgetExtentRec(secondName, second)) return TUPLE_CALLED(rc);
  return 0;
}

}  // namespace

int PtreePredInterconvert(Aptree_t*& tree, PredTreeNode*& pred, const ExtentRec& first,
                          const ExtentRec& second) {
  return convert(tree, pred, first, second);
}

int PtreePredInterconvert(Aptree_t*& tree, PredExpr*& expr, const ExtentRec& first,
                          const ExtentRec& second) {
  return convert(tree, expr, first, second);
}

int PtreePredInterconvert(Aptree_t*&, PredFuncEntry*&, const ExtentRec&, const ExtentRec&) {
  // Entries are converted as part of their expression; nothing calls this.
  TUPLE_CHECK(false);
}

int PtreePredInterconvert(Aptree_t*& tree, PredTreeNode*& pred, const char* firstName,
                          const char* secondName) {
  ExtentRec first, second;
  if (int rc = lookUp(firstName, secondName, first, second)) return rc;
  return convert(tree, pred, first, second);
}

int PtreePredInterconvert(Aptree_t*& tree, PredExpr*& expr, const char* firstName,
                          const char* secondName) {
  ExtentRec first, second;
  if (int rc = lookUp(firstName, secondName, first, second)) return rc;
  return convert(tree, expr, first, second);
}

int PtreePredInterconvert(Aptree_t*& tree, PredFuncEntry*& entry, const char* firstName,
                          const char* secondName) {
  ExtentRec first, second;
  if (int rc = lookUp(firstName, secondName, first, second)) return rc;
  return PtreePredInterconvert(tree, entry, first, second);
}

// --- projection lists ---

int ProjList::PtreePredInterconvert(const ExtentRec& first, const ExtentRec& second) {
  for (int i = 0; i < _count; ++i) {
    ProjListElem& e = _elems[i];
    if (e.ptree != nullptr && e.expr != nullptr) continue;
    if (e.ptree == nullptr && e.expr == nullptr)
      return saveError(tarvPROJ_LIST_CORRUPT, __FILE_NAME__, __LINE__);
    if (e.ptree == nullptr) {
      if (int rc = ::PtreePredInterconvert(e.ptree, e.expr, first, second)) return TUPLE_CALLED(rc);
      continue;
    }
    const int rc = ::PtreePredInterconvert(e.ptree, e.expr, first, second);
    if (rc != 0) return TUPLE_CALLED(rc);
    e.expr->setName(e.name);
  }
  return 0;
}

int ProjList::PtreePredInterconvert(const char* firstName, const char* secondName) {
  ExtentRec first, second;
  if (int rc = lookUp(firstName, secondName, first, second)) return rc;
  return PtreePredInterconvert(first, second);
}

int ProjList::initialize(const char* relation) {
  ExtentRec rec;
  if (int rc = TgetExtentRec(relation, rec)) return TUPLE_CALLED(rc);
  initialize(rec.attrCnt);
  AttributeIterator it(predCatalog(), relation);
  AttrRec a;
  while (it.Iter(a) != 0) {
    // The tree is typed by the catalog facade from the relation itself.
    auto* tree = new Aptree_t;
    tree->init(new Arelattr_t(ParserLeftExtentName, a.name, "", relation), 0, nullptr);
    // A full list is recorded and the walk goes on.
    put(a.name, tree, NullStoreName);
  }
  if (it.error() != 0) return TUPLE_CALLED(it.error());
  if (int rc = PtreePredInterconvert(rec, nullExtRec)) return TUPLE_CALLED(rc);
  return 0;
}
