// The plan nodes' shared body readers and the making of a node's output
// relation (declared with VirtualOperator in schedule/virtual_operator.h).
#include "schedule/virtual_operator.h"

#include <cstring>
#include <memory>

#include "adt_key.h"
#include "aptree.h"
#include "bpthread.h"
#include "catalog.h"
#include "error.h"
#include "error_table.h"
#include "plan_read.h"
#include "pred_tree.h"
#include "proj_list.h"
#include "relation_catalog.h"
#include "save_error.h"
#include "split_hash.h"
#include "tuple_check.h"

// Reads the small pieces plan nodes have in common from the plan text, and makes or checks the
// relation a node writes to. Readers return 0 or an error code and consume words in order, so
// after a failure the stream stands in the middle of a node's body. Output attributes take their
// types from the projection's expressions, worked out over the two input relations. The same
// projections also give the literal whose hash picks the partition of an inserted tuple.
// PLAN_CALLED is a macro so that the file and line it passes on are those of the failing call.
#define PLAN_CALLED(rc) traceError((rc), __FILE_NAME__, __LINE__)

namespace {

// Null when the caller runs on no bpthread, or on one without a client descriptor; callers turn
// that into tarvDB_NOT_OPEN.
Catalog* planCatalog() {
  bpthread_t* t = bpthread_t::me();
  return t != nullptr && t->cd != nullptr ? t->cd->catObj : nullptr;
}

// The type element i of projection yields over the two relations.
int elementType(const ProjList& projection, int i, const char_array_t& relation1,
                const char_array_t& relation2, AdtInfo::AttrType& type) {
  const Aptree_t* tree = projection.elem(i).ptree;
  if (tree == nullptr) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  if (const int rc = PredTreeNode::getExprType(*tree, type, relation1, relation2))
    return PLAN_CALLED(rc);
  return 0;
}

}  // namespace

// Keeps its own array of the input pointers, so the caller's array need not outlive the call. The
// count is checked before resetOwn, so a refused call leaves the node as it was. With a count of
// 0, inputs may be null and no array is made.
int VirtualOperator::initializeInputs(int count, RealOperator** inputs) {
  if (count != numInputs() || count < 0 || (count > 0 && inputs == nullptr))
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  resetOwn();
  if (count > 0) {
    inputOps = new RealOperator*[count];
    for (int i = 0; i < count; ++i) inputOps[i] = inputs[i];
  }
  return 0;
}

// With a name, two words are consumed, the name and then YES or NO; with a null name, just the YES
// or NO. Matching is case-sensitive, and value keeps its old content on every failure.
int VirtualOperator::read_flag(std::istream& plan, bool& value, const char* name) {
  char_array_t word;
  if (name != nullptr) {
    if (const int rc = readPlanWord(plan, word)) return PLAN_CALLED(rc);
    if (std::strcmp(word, name) != 0)
      return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  }
  if (const int rc = readPlanWord(plan, word)) return PLAN_CALLED(rc);
  if (std::strcmp(word, "YES") == 0) {
    value = true;
  } else if (std::strcmp(word, "NO") == 0) {
    value = false;
  } else {
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  }
  return 0;
}

// Expects the word OPTIONAL and then name, which must not be null because it goes straight to
// strcmp.
int VirtualOperator::read_optional(std::istream& plan, const char* name) {
  char_array_t word;
  if (const int rc = readPlanWord(plan, word)) return PLAN_CALLED(rc);
  if (std::strcmp(word, "OPTIONAL") != 0)
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  if (const int rc = readPlanWord(plan, word)) return PLAN_CALLED(rc);
  if (std::strcmp(word, name) != 0)
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  return 0;
}

// The name is read and dropped: it still stands in the plan text, and skipping it here would leave
// it to be taken for the next field.
int VirtualOperator::read_vestigial_left_filename(std::istream& plan) const {
  char_array_t name;
  if (const int rc = readPlanName(plan, name)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualOperator::read_vestigial_right_filename(std::istream& plan) const {
  char_array_t name;
  if (const int rc = readPlanName(plan, name)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualOperator::createExtent(const char_array_t& name, bool temporary,
                                  const ProjList& projection, const char_array_t& relation1,
                                  const char_array_t& relation2) {
  Catalog* cat = planCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  const int n = projection.count();
  if (n < 1 || !projection.hasElements())
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  std::unique_ptr<AttrDesc[]> attrs(new AttrDesc[n]);
  for (int i = 0; i < n; ++i) {
    AdtInfo::AttrType type;
    if (const int rc = elementType(projection, i, relation1, relation2, type))
      return PLAN_CALLED(rc);
    const char* elemName = projection.elem(i).name;
    // A name longer than name_size - 1 characters is cut rather than refused, which leaves room
    // for the terminator written below.
    const size_t len = strnlen(elemName, AttrDesc::name_size - 1);
    std::memcpy(attrs[i].name, elemName, len);
    attrs[i].name[len] = '\0';
    attrs[i].length = type.getSize();
    attrs[i].setType(type);
    attrs[i].isNotNull = false;
  }
  if (const int rc = cat->createExtent(name, n, attrs.get(), temporary)) return PLAN_CALLED(rc);
  return 0;
}

// An existing relation is accepted if each of its attributes has the base type of the projection
// element at the same position; names and lengths are not compared. Two attributes against three
// elements pass, three against two do not.
int VirtualOperator::createExtentIfNecessary(const char_array_t& name, bool temporary,
                                             const ProjList& projection,
                                             const char_array_t& relation1,
                                             const char_array_t& relation2, bool& created) {
  Catalog* cat = planCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  bool exists = false;
  ExtentRec rec;
  if (const int rc = cat->extentExists(name, exists, rec)) return PLAN_CALLED(rc);
  if (!exists) {
    if (const int rc = createExtent(name, temporary, projection, relation1, relation2))
      return PLAN_CALLED(rc);
    // Set only once the creation has succeeded; if the lookup or the creation fails, created keeps
    // the caller's value.
    created = true;
    return 0;
  }
  created = false;
  AttributeIterator attrs(cat, name);
  // A constructor cannot return a code, so a failure to open the iterator shows only here.
  if (attrs.error() != 0) return PLAN_CALLED(attrs.error());
  // Attributes and elements pair by position; a relation with more
  // attributes than the projection yields would get tuples short of them.
  if (attrs.GetCount() > projection.count())
    return saveError(tarvATTR_INVALID, __FILE_NAME__, __LINE__);
  AttrRec attr;
  // The count check above keeps i within the projection's elements.
  for (int i = 0; attrs.Iter(attr) == 1; ++i) {
    AdtInfo::AttrType type;
    if (const int rc = elementType(projection, i, relation1, relation2, type))
      return PLAN_CALLED(rc);
    if (type.baseType() != attr.myType().baseType())
      return saveError(tarvATTR_INVALID, __FILE_NAME__, __LINE__);
  }
  // The loop ends on any result but 1, so an iteration that failed is told from a finished one
  // only by this check.
  if (attrs.error() != 0) return PLAN_CALLED(attrs.error());
  return 0;
}

// Yields a partition number from 0 to partitions - 1, by hashing the literal that values holds for
// attribute.
int VirtualOperator::findDiskForInsert(const char* attribute, const ProjList& values,
                                       int partitions, unsigned& partition) {
  // Must come before the modulo below: 0 would divide by zero, and a negative count would turn
  // into a huge unsigned one.
  if (partitions < 1) {
    IntError(tarvBAD_PARAMS) << "an insert into " << partitions << " partitions "
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  const Aptree_t* tree = nullptr;
  if (const int rc = values.get(attribute, tree)) return PLAN_CALLED(rc);
  // The tuple's place is computed from the plan alone, so only a literal will do; any other
  // expression leaves value null and is refused below.
  const auto* literal = tree != nullptr ? dynamic_cast<const Aliteral_t*>(tree->func) : nullptr;
  baseAdt* value = literal != nullptr ? literal->adt() : nullptr;
  if (value == nullptr) {
    IntError(tarvCORRUPT_ASCII_PLAN) << "the value of " << attribute << " to insert is no literal "
                                     << ELoc(__FILE_NAME__, __LINE__);
    return tarvCORRUPT_ASCII_PLAN;
  }
  // A null is not hashed; such tuples all go to partition 0.
  if (value->isNull()) {
    partition = 0;
    return 0;
  }
  AdtKey key;
  if (const int rc = value->hashKey(key)) return tupleAdtFailed(rc, __FILE_NAME__, __LINE__);
  const int h = genericHashFunc(key.getValue(), key.getLen(), value->myType(), HashHints::null);
  // The hash is a signed int, so it is made unsigned first: with 4 partitions, -1 becomes
  // 4294967295 and gives 3, where a signed modulo would give -1.
  partition = static_cast<unsigned>(h) % static_cast<unsigned>(partitions);
  return 0;
}
