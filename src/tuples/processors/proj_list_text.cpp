// The text form of projection lists in plans.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "aptree.h"
#include "large_stores.h"
#include "pred_expr.h"
#include "proj_list.h"
#include "relation_catalog.h"
#include "tuple_check.h"

namespace {

int badText(int line) { return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, line); }

// The next white-space delimited word, which must fit an 80-byte field.
bool readWord(std::istream& in, std::string& word) {
  in >> std::ws;
  if (!(in >> word)) return false;
  return word.size() < ProjList::kNameSize;
}

// The leading decimal digits of a word as a count, 0 without any.
long leadingCount(const std::string& w) {
  long k = 0;
  for (const char c : w) {
    if (c < '0' || c > '9') break;
    if (k > 1000000) return k;  // the text then runs out long before
    k = k * 10 + (c - '0');
  }
  return k;
}

int lookUp(const char* name, ExtentRec& rec) {
  if (name == nullptr) {
    rec = nullExtRec;
    return 0;
  }
  if (int rc = TgetExtentRec(name, rec)) return TUPLE_CALLED(rc);
  return 0;
}

// The first elements of a list are allocated at once, the rest as they come.
constexpr int32_t kFirstElements = 64;

}  // namespace

void ProjList::growTowards(int32_t limit) {
  const int32_t have = _elems != nullptr ? _room : 0;
  if (_count < have) return;
  int32_t room = have == 0 ? std::min(limit, kFirstElements) : std::min(limit, 2 * have);
  auto* grown = new ProjListElem[static_cast<size_t>(room)];
  for (int32_t i = 0; i < _count; ++i) grown[i] = _elems[i];
  delete[] _elems;
  _elems = grown;
  _room = room;
}

int ProjList::read(std::istream& in, ExtentRec& left, ExtentRec& right) {
  long n = 0;
  in >> std::ws;
  if (!(in >> n) || n < 0 || n > INT32_MAX) return badText(__LINE__);
  // A list that already holds elements keeps them (and its capacity): the
  // elements read then go where room is left.
  if (n >= 1 && _count == 0) {
    delete[] _elems;
    _elems = nullptr;
    _room = 0;
    _capacity = static_cast<int32_t>(n);
  }
  for (long i = 0; i < n; ++i) {
    std::string name, store, word;
    if (!readWord(in, name) || !readWord(in, store)) return badText(__LINE__);
    if (store != NullStoreName && store != OperatorStoreName) {
      for (long k = leadingCount(store); k > 0; --k) {
        if (!readWord(in, word)) return badText(__LINE__);
        store = word;
      }
    }
    auto* expr = new PredExpr;
    if (int rc = expr->read(in, left, right)) {
      delete expr;
      return TUPLE_CALLED(rc);
    }
    expr->setName(name.c_str());
    if (_count < _capacity && _count >= _room) growTowards(_capacity);
    // A full list records 35 and drops the element; reading goes on.
    put(name.c_str(), expr, store.c_str());
  }
  return PtreePredInterconvert(left, right);
}

int ProjList::read(std::istream& in, const char* leftName, const char* rightName) {
  ExtentRec left, right;
  if (int rc = lookUp(leftName, left)) return rc;
  if (int rc = lookUp(rightName, right)) return rc;
  return read(in, left, right);
}

int ProjList::write(std::ostream& out, ExtentRec& left, ExtentRec& right) const {
  out << std::to_string(_count) << '\n';
  for (int i = 0; i < _count; ++i) {
    const ProjListElem& e = _elems[i];
    out << e.name << ' ';
    // A name read as a count would swallow the words after it.
    if (std::isdigit(static_cast<unsigned char>(e.storeName[0]))) out << "1 ";
    out << e.storeName << ' ';
    if (e.expr != nullptr) {
      if (int rc = e.expr->write(out, left, right)) return TUPLE_CALLED(rc);
    } else if (e.ptree != nullptr) {
      if (int rc = e.ptree->write(out, "", "", "", "")) return TUPLE_CALLED(rc);
    } else {
      return saveError(tarvPROJ_LIST_CORRUPT, __FILE_NAME__, __LINE__);
    }
    out << '\n';
  }
  return 0;
}

int ProjList::write(std::ostream& out, const char* leftName, const char* rightName) const {
  ExtentRec left, right;
  if (int rc = lookUp(leftName, left)) return rc;
  if (int rc = lookUp(rightName, right)) return rc;
  return write(out, left, right);
}

ProjList* ProjList::createProjList(std::istream& in, ExtentRec& left, ExtentRec& right) {
  auto* list = new ProjList;
  list->_capacity = -1;
  if (list->read(in, left, right) != 0) {
    delete list;
    return nullptr;
  }
  return list;
}
