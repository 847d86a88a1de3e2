// RootNames: what the catalog's root index answered a transaction, kept for
// that transaction's later lookups of the same names.
//
// Why a kept answer cannot go stale:
// 1. Only a lookup made outside a quark is kept. The root index locks the
//    key value of an entry it finds (or the transaction holds the whole
//    index), and outside a quark that lock lasts to the end of the
//    transaction: no other transaction can enter, remove or put back the
//    name, nor undo its own change of it, until then.
// 2. Once the transaction changes the root index itself (any entry, before
//    or after it looked anything up), nothing is kept or answered for the
//    rest of it: a rollback to a save point may take back its own change.
// 3. The answers belong to one transaction of one root index: they are
//    dropped when it commits, chains or aborts (it tells its dependents),
//    and never served to another transaction, even one at the same address
//    (told apart by its id), nor for another root index.
// 4. A miss is never kept (the root index locks nothing for a miss).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/sm_s.h"
#include "xct/xct.h"

class RootNames : public xct_dependent_t {
 public:
  // The calling thread's transaction's answers for root; null when it has
  // no active transaction or no answer may be kept or served (rules 1 and
  // 2). Its lifetime is managed here: use it before the next call.
  static RootNames* forLookup(const stid_t& root);
  // Before the calling thread's transaction changes root: nothing is kept
  // or answered for it from now on (rule 2).
  static void changing(const stid_t& root);
  // Drops every answer of every transaction (a root index made or opened).
  static void forgetAll();

  // The store kept for name, or null.
  const stid_t* find(std::string_view name) const;
  void keep(std::string_view name, const stid_t& store);

  void xct_state_changed(xct_state_t old_state, xct_state_t new_state) override;
  ~RootNames() override;

 private:
  RootNames(xct_t* x, const stid_t& root)
      : xct_dependent_t(x), _xct(x), _tid(x->tid()), _root(root) {}
  // The answers of the calling thread's active transaction for root,
  // created when missing (create); null without one.
  static RootNames* of(const stid_t& root, bool create);

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  xct_t* _xct;
  tid_t _tid;  // the transaction's when this was made
  stid_t _root;
  // Set at the end of the transaction, or when it changed the root index.
  bool _closed = false;
  // Empties _names (and the last answer found with it).
  void forgetNames();

  std::unordered_map<std::string, stid_t, Hash, std::equal_to<>> _names;
  // The entry find returned last; null after _names is emptied. A node of
  // the map stays where it is until it is erased, which only
  // forgetNames does.
  mutable const std::pair<const std::string, stid_t>* _last = nullptr;
};
