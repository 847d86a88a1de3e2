// RootNames: the root index's answers kept per transaction, found by the
// transaction of the calling thread.
#include "storage/root_names.h"

#include "lock/lock_core.h"

namespace {

// The answers of each transaction that looked names up, by its address.
// Never deleted: dependents still linked at exit are left alone.
std::unordered_map<xct_t*, std::unique_ptr<RootNames>>& registry() {
  static auto* r = new std::unordered_map<xct_t*, std::unique_ptr<RootNames>>();
  return *r;
}

// The registry's entry found last, asked before the registry itself; null
// whenever an entry is erased, so it never outlives its entry.
RootNames* lastFound = nullptr;

bool ends(xct_state_t s) {
  return s == xct_aborting || s == xct_committing || s == xct_chaining || s == xct_ended;
}

}  // namespace

RootNames::~RootNames() = default;

void RootNames::xct_state_changed(xct_state_t, xct_state_t new_state) {
  if (!ends(new_state)) return;
  _closed = true;
  _xct = nullptr;
  forgetNames();
}

RootNames* RootNames::of(const stid_t& root, bool create) {
  xct_t* x = xct_t::me();
  if (x == nullptr || x->state() != xct_active) return nullptr;
  auto& reg = registry();
  auto it = reg.end();
  RootNames* r = lastFound;
  if (r == nullptr || r->_xct != x) {
    it = reg.find(x);
    r = it == reg.end() ? nullptr : it->second.get();
  }
  if (r != nullptr) {
    lastFound = r;
    // A deleted transaction unlinks its dependents without telling them: an
    // entry left at a reused address belongs to an older transaction, whose
    // id differs (a chained one's too: its id changes and it tells its
    // dependents).
    if (r->_xct == x && r->_tid == x->tid()) {
      if (r->_root == root) return r;
      if (!create) return nullptr;
      // Another root index: what was kept is of no use, but a change the
      // transaction made stays remembered.
      r->forgetNames();
      r->_root = root;
      return r;
    }
    lastFound = nullptr;
    reg.erase(x);
  }
  if (!create) return nullptr;
  // The ended transactions' entries go here, never while a transaction
  // tells its dependents.
  lastFound = nullptr;
  for (auto e = reg.begin(); e != reg.end();) {
    e = e->second->_xct == nullptr ? reg.erase(e) : std::next(e);
  }
  RootNames* made = new RootNames(x, root);
  reg.emplace(x, std::unique_ptr<RootNames>(made));
  return made;
}

RootNames* RootNames::forLookup(const stid_t& root) {
  RootNames* r = of(root, true);
  if (r == nullptr || r->_closed) return nullptr;
  // A lookup inside a quark loses its lock when the quark closes.
  if (r->_xct->lock_info()->in_quark_scope()) return nullptr;
  return r;
}

void RootNames::changing(const stid_t& root) {
  RootNames* r = of(root, true);
  if (r == nullptr) return;
  r->_closed = true;
  r->forgetNames();
}

void RootNames::forgetAll() {
  lastFound = nullptr;
  registry().clear();
}

void RootNames::forgetNames() {
  _names.clear();
  _last = nullptr;
}

const stid_t* RootNames::find(std::string_view name) const {
  // A transaction mostly asks for the same name again and again (one index
  // lookup after another): the last answer is compared before any hash.
  if (_last != nullptr && _last->first == name) return &_last->second;
  auto it = _names.find(name);
  if (it == _names.end()) return nullptr;
  _last = &*it;
  return &it->second;
}

void RootNames::keep(std::string_view name, const stid_t& store) {
  _names.insert_or_assign(std::string(name), store);
}
