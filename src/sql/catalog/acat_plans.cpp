// The catalog facade's data-definition statements as one-node plans: each
// operation writes the node its statement stands for (database, relation,
// store, index, partitioning, device, load-directory and statistics nodes)
// and runs it through the backend's simple plan runner.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "error.h"
#include "sql/catalog/acat.h"
#include "save_error.h"

namespace {

// Records the corrupt-plan error and hands its code back, so a caller refuses a name in a single
// return. The line is the caller's own, which keeps the recorded position at the operation that
// refused.
int refuseName(int line) { return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, line); }

// Runs the text as one plan node; a failure gets the facade's trace. A node
// the plan reader does not build yet says so to the client too, which sees
// explanations, not the internal text.
int runNode(const std::ostringstream& text) {
  // The copy keeps the characters alive for the runner and for the explanation, which cuts the
  // keyword out of them: "createIndex R A ..." is explained as createIndex.
  const std::string plan = text.str();
  if (int e = Acat_t::backend().run_simple_plan(plan.c_str())) {
    if (e == tarvNOT_IMPLEMENTED)
      ExplainError() << "The plan node " << plan.substr(0, plan.find_first_of(" \n"))
                     << " is not supported yet";
    // The runner's code goes back unchanged, so callers can still tell one failure from another.
    return traceError(e, __FILE_NAME__, __LINE__);
  }
  return 0;
}

// The plan "<keyword> <name>\n" of the statements that name one thing.
int oneName(const char* keyword, const char* name, int line) {
  // The name is checked before the plan is begun, so a refused name never reaches the runner.
  if (!Acat_t::is_plan_token(name)) return refuseName(line);
  std::ostringstream plan;
  plan << keyword << ' ' << name << '\n';
  return runNode(plan);
}

}  // namespace

// Tells whether a name can stand as one word of a plan, whose fields are parted by blanks and line
// ends. Each operation here asks this of the names it writes, because a name such as "a b" would
// shift every field after it. Null and empty names fail, as does a quote in first place; a quote
// further on, as in a'b, passes.
bool Acat_t::is_plan_token(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '\'' || name[0] == '"') return false;
  const size_t n = std::strlen(name);
  // The length limit is inclusive: a name of exactly kPlanNameMax characters still passes.
  if (n > static_cast<size_t>(kPlanNameMax)) return false;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') return false;
  }
  return true;
}

// The statements that name one thing differ in their keyword alone. __LINE__ is expanded here
// rather than in oneName, so a refusal is recorded at the operation's own line.
int Acat_t::create_db(const char* name) { return oneName("createDb", name, __LINE__); }
int Acat_t::open_db(const char* name) { return oneName("openDb", name, __LINE__); }
int Acat_t::close_db(const char* name) { return oneName("closeDb", name, __LINE__); }
int Acat_t::drop_db(const char* name) { return oneName("dropDb", name, __LINE__); }
int Acat_t::drop_idx(const char* index) { return oneName("dropIndex", index, __LINE__); }
int Acat_t::drop_rel(const char* rel) { return oneName("dropRelation", rel, __LINE__); }
// A view has no node of its own for this: dropping it writes dropRelation, and a refused name is
// recorded at drop_rel's line.
int Acat_t::drop_view(const char* view) { return drop_rel(view); }
int Acat_t::runstats_rel(const char* rel) { return oneName("runStats", rel, __LINE__); }
int Acat_t::set_load_dir(const char* dir) { return oneName("setLoadDir", dir, __LINE__); }

int Acat_t::put_rel_on_device(const char* rel, const char* device) {
  if (!is_plan_token(rel) || !is_plan_token(device)) return refuseName(__LINE__);
  std::ostringstream plan;
  plan << "putExtentOnDevice " << rel << ' ' << device << '\n';
  return runNode(plan);
}

// Without a policy the second line is "partition_policy no". Callers choose this overload for
// that; a null policy given to the other one is refused.
int Acat_t::partition_rel(const char* rel, const char* attr) {
  if (!is_plan_token(rel) || !is_plan_token(attr)) return refuseName(__LINE__);
  std::ostringstream plan;
  plan << "partitionRelation " << rel << ' ' << attr << '\n' << "partition_policy no\n";
  return runNode(plan);
}

int Acat_t::partition_rel(const char* rel, const char* attr, const char* policy) {
  if (!is_plan_token(rel) || !is_plan_token(attr) || !is_plan_token(policy))
    return refuseName(__LINE__);
  // The node takes the policy words in lower case alone; the statement's
  // are identifiers of any case.
  std::string word(policy);
  // Shifts the ASCII capitals alone, independent of the locale: HASH becomes hash, while digits
  // and underscores stay.
  for (char& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::ostringstream plan;
  plan << "partitionRelation " << rel << ' ' << attr << '\n'
       << "partition_policy yes " << word << '\n';
  return runNode(plan);
}

// The names are checked as tokens, but the numbers go into the plan as given: a size of -5 is
// written as -5.
int Acat_t::create_physical_device(int number, const char* name, const char* file, int node,
                                   int size, const char* type) {
  if (!is_plan_token(name) || !is_plan_token(file) || !is_plan_token(type))
    return refuseName(__LINE__);
  std::ostringstream plan;
  plan << "createPhysicalDevice " << number << ' ' << name << ' ' << file << ' ' << node << ' '
       << size << ' ' << type << '\n';
  return runNode(plan);
}

int Acat_t::create_virtual_device(const char* name, int count, const char* const* devices,
                                  const char* strategy) {
  if (!is_plan_token(name) || !is_plan_token(strategy) || count < 0 ||
      (count > 0 && devices == nullptr))
    return refuseName(__LINE__);
  // Each device name stands on a line of its own after the count, so all of them are checked
  // before any text is written. A count of 0 needs no list and leaves the strategy right after the
  // first line.
  for (int i = 0; i < count; ++i)
    if (!is_plan_token(devices[i])) return refuseName(__LINE__);
  std::ostringstream plan;
  plan << "createVirtualDevice " << name << ' ' << count << '\n';
  for (int i = 0; i < count; ++i) plan << devices[i] << '\n';
  plan << strategy << '\n';
  return runNode(plan);
}

// A null device is a valid request and is written as the word NULL, which keeps the number of
// fields the same. A device that is given must be a token.
int Acat_t::create_perm_store(const char* rel, const char* store, const char* device) {
  if (!is_plan_token(rel) || !is_plan_token(store) || (device != nullptr && !is_plan_token(device)))
    return refuseName(__LINE__);
  std::ostringstream plan;
  plan << "createPermStore " << rel << ' ' << store << ' ' << (device != nullptr ? device : "NULL")
       << '\n';
  return runNode(plan);
}

int Acat_t::associate_store_with_attr(const char* rel, const char* attr, const char* store) {
  if (!is_plan_token(rel) || !is_plan_token(attr) || !is_plan_token(store))
    return refuseName(__LINE__);
  std::ostringstream plan;
  // The node's order is the reverse of the parameters': store first, relation last. For a large
  // attribute create_rel passes a key such as DOC.1 as the attribute.
  plan << "associateStoreWithAttr " << store << ' ' << attr << ' ' << rel << '\n';
  return runNode(plan);
}

int Acat_t::create_idx(const char* index, const char* rel, const char* attr, int clustered,
                       IndexRec::IdxType kind) {
  if (!is_plan_token(index) || !is_plan_token(rel) || !is_plan_token(attr))
    return refuseName(__LINE__);
  // Estimates from the per-disk tuple count: 32 bytes an entry, 8 KB pages,
  // 500 entries a tuple for a text attribute. The count stays within 32
  // bits, where the plan's reader takes it, instead of wrapping.
  const ExtentRec r = relid(rel);
  // An unknown relation does not stop the statement. Its attribute stays an empty record, the
  // count becomes 1, and the node still runs, so its failure is the one the caller gets.
  const AttrRec a = r.name[0] != '\0' ? attrid(r, attr) : AttrRec{};
  // Held in 64 bits so that the factor of 500 is applied before the limit is tested. For a text
  // attribute the limit takes over from 4294968 tuples, which would make 2147484000 entries.
  int64_t n = r.name[0] != '\0' && r.objCnt > 1 ? r.objCnt : 1;
  if (a.type.baseType() == AdtInfo::_TextAdt) n *= 500;
  if (n > INT32_MAX) n = INT32_MAX;
  // Rounded up to whole pages: 2500 entries take 80000 bytes, which is 9.77 pages and so 10.
  int64_t p = static_cast<int64_t>(std::ceil(static_cast<double>(n) * 32.0 / 8192.0));
  if (p <= 0) p = 1;
  std::ostringstream plan;
  plan << "createIndex " << rel << ' ' << attr << " clustered " << (clustered != 0 ? "yes " : "no ")
       << index << ' ' << static_cast<int>(kind) << '\n';
  // Entries, pages and entry size are written twice over, followed by five zeros; the two
  // floating-point ones also print as a plain 0.
  plan << n << ' ' << p << ' ' << 32 << ' ' << n << ' ' << p << ' ' << 32 << ' ' << 0 << ' ' << 0
       << ' ' << 0 << ' ' << 0.0 << ' ' << 0.0 << '\n';
  return runNode(plan);
}

// Checks every argument first, then runs the relation's node, then makes the stores of its large
// attributes. A failure of the relation's node ends the call before any store is tried.
int Acat_t::create_rel(const char* rel, int count, const AttrDesc* attrs, bool temporary,
                       const char* device, int largeCount, const char* const* largeAttrs,
                       const char* const* largeDevices) {
  if (!is_plan_token(rel) || count < 0 || (count > 0 && attrs == nullptr) ||
      (device != nullptr && !is_plan_token(device)))
    return refuseName(__LINE__);
  for (int i = 0; i < count; ++i)
    if (!is_plan_token(attrs[i].name)) return refuseName(__LINE__);
  if (largeCount < 0 || (largeCount > 0 && (largeAttrs == nullptr || largeDevices == nullptr)))
    return refuseName(__LINE__);
  // The attribute names of the pairing list need only be non-null, since they are compared and
  // never written. The devices do reach a plan and must be tokens.
  for (int k = 0; k < largeCount; ++k)
    if (largeAttrs[k] == nullptr || !is_plan_token(largeDevices[k])) return refuseName(__LINE__);

  std::ostringstream plan;
  plan << "createrelation " << rel << " temporary " << (temporary ? "yes" : "no") << '\n'
       << count << '\n';
  for (int i = 0; i < count; ++i) {
    plan << attrs[i].name << ' ' << attrs[i].length << ' ';
    attrs[i].type.Pack(plan);
    plan << " isNotNull " << (attrs[i].isNotNull ? "yes" : "no") << '\n';
  }
  // The blank before the device is written in both cases, so without a device the line is "device
  // no " with the blank at its end.
  plan << "device " << (device != nullptr ? "yes" : "no") << ' '
       << (device != nullptr ? device : "") << '\n';
  if (int e = runNode(plan)) return traceError(e, __FILE_NAME__, __LINE__);

  // Each large attribute keeps its values in two stores of its own: store
  // 0 where the relation is, store 1 on the device the list names for it.
  for (int i = 0; i < count; ++i) {
    if (!is_large(attrs[i].type)) continue;
    const char* attr = attrs[i].name;
    for (int j = 0; j <= 1; ++j) {
      // Tested before the store's node runs, but after the relation's. With a name_size of 80,
      // names of 40 and 35 characters give 80 and pass, while 40 and 36 give 81 and return with
      // the relation already made.
      if (std::strlen(attr) + std::strlen(rel) + 5 > static_cast<size_t>(name_size)) {
        IntError(tarvINTERNAL_OVERFLOW)
            << "the store name of attribute " << attr << " of " << rel << " would pass "
            << name_size << " characters " << ELoc(__FILE_NAME__, __LINE__);
        return tarvINTERNAL_OVERFLOW;
      }
      // For attribute DOC of relation R the stores are DOC%R.0 and DOC%R.1.
      const std::string store = std::string(attr) + "%" + rel + "." + std::to_string(j);
      const char* on = nullptr;
      // The search ends at the first pairing for this attribute, so a later one has no effect. An
      // attribute without a pairing leaves the device null, as for store 0.
      if (j == 1)
        for (int k = 0; k < largeCount && on == nullptr; ++k)
          if (std::strcmp(largeAttrs[k], attr) == 0) on = largeDevices[k];
      if (int e = create_perm_store(rel, store.c_str(), on)) {
        (void)traceError(e, __FILE_NAME__, __LINE__);
        // A store that failed must not be associated, so the loop goes on to the next one. The
        // error stays recorded, but create_rel still returns 0 because the relation itself was
        // made.
        continue;
      }
      // The association's key leaves the relation out: DOC.0 belongs to store DOC%R.0.
      const std::string key = std::string(attr) + "." + std::to_string(j);
      if (int e = associate_store_with_attr(rel, key.c_str(), store.c_str()))
        (void)traceError(e, __FILE_NAME__, __LINE__);
    }
  }
  return 0;
}

// Runs a whole plan text through the backend's statement runner instead of the one-node runner. A
// null text is run as an empty one.
int Acat_t::run_statement_plan(const char* text, char* result, int length) {
  if (int e = backend().run_statement_plan(text != nullptr ? text : "", result, length))
    return traceError(e, __FILE_NAME__, __LINE__);
  return 0;
}
