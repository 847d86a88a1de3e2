// What the catalog's lookups and index deletions share: the comparison of
// one attribute with a value as a predicate, whether an attribute's index
// keys are prefixes, and the quark a lookup reads in.
#pragma once

#include <optional>

#include "error.h"
#include "interface/sm.h"
#include "pred_tree.h"
#include "records/base_catalog_info.h"
#include "storage/catalog_scan.h"

namespace catalog_scan {

int quarkFailed(w_rc_t& rc, int line);

// node becomes "attribute op value" over record's schema (the value copied);
// tarvBAD_PARAMS for an attribute outside the record or no value.
int comparison(PredTreeNode& node, BaseCatalogInfo& record, int attribute, AdtInfo::Operators op,
               const baseAdt* value);
// Whether an index with keys of type keyType may find rows whose values do
// not satisfy "op value" (STRING keys keep only a fixed number of leading
// bytes).
bool prefixKey(const AdtInfo::AttrType& keyType, AdtInfo::Operators op, const baseAdt& value);

// A storage-manager quark for one lookup, closed (its read locks released)
// by close or, on a failure path, by its destructor.
class Quark {
 public:
  int open() {
    w_rc_t rc = _q.open();
    if (rc.is_error()) return quarkFailed(rc, __LINE__);
    _open = true;
    return 0;
  }
  int close() {
    if (!_open) return 0;
    _open = false;
    w_rc_t rc = _q.close(true);
    if (rc.is_error()) return quarkFailed(rc, __LINE__);
    return 0;
  }
  ~Quark() { close(); }

 private:
  sm_quark_t _q;
  bool _open = false;
};

// One index lookup: its quark, its stream (closed before the quark's locks
// go) and the comparison that checks a row where the key is a prefix.
class Lookup {
 public:
  // On kept, a closed stream with no scan, when not null; else on a stream
  // of its own.
  explicit Lookup(IndexedFileStreamUnpin* kept = nullptr)
      : stream(kept != nullptr ? *kept : ownStream()) {}
  // The pin, the stream and its scan go before the quark closes, as when
  // the stream is the lookup's own; a kept stream is left closed and
  // without a scan.
  ~Lookup();
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;

  // Opens the quark, then the B+-tree scan of index for "attribute op
  // value" over type's schema.
  int open(const stid_t& index, BaseCatalogInfo& type, int attribute, AdtInfo::Operators op,
           const baseAdt& value);
  // Whether a found row must be read to be judged (the keys are prefixes).
  bool needsRow() const { return prefix; }
  // Whether row t really matches (always, unless the keys are prefixes).
  int matches(const Tuple& t, bool& yes) {
    yes = true;
    if (!prefix) [[likely]]
      return 0;
    return matchesWhole(t, yes);
  }
  // Ends the scan and closes the quark, releasing the lookup's read locks;
  // then the scan goes, which leaves the destructor nothing to do.
  int close() {
    stream.close();
    const int e = quark.close();
    stream.endScan();
    stream.row().setData(nullptr, 0);
    closed = true;
    return e;
  }

  Quark quark;

 private:
  std::optional<IndexedFileStreamUnpin> _own;
  // Makes _own: a lookup without a kept stream is the rare one.
  [[gnu::cold]] IndexedFileStreamUnpin& ownStream();

 public:
  IndexedFileStreamUnpin& stream;

 private:
  // Made only for prefix keys: most lookups compare nothing themselves.
  std::optional<PredTreeNode> recheck;
  // matches for prefix keys: recheck evaluated on t.
  [[gnu::cold]] int matchesWhole(const Tuple& t, bool& yes);
  // Makes recheck "attribute op value" over type's schema.
  [[gnu::cold]] int makeRecheck(BaseCatalogInfo& type, int attribute, AdtInfo::Operators op,
                                const baseAdt& value);
  bool prefix = false;
  // Set by close: the stream is closed and without a scan, the pin gone.
  bool closed = false;
};

}  // namespace catalog_scan
