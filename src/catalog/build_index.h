// BuildIndex's working step, run in the calling thread: several indexes of
// one stored relation filled from a single scan of its tuples. For each
// index the (key, record id) pairs go to a temporary file, which is sorted
// on the key and bulk-loaded into the empty index store. The index-build
// operator wraps it for plans; the catalog calls it directly.
#pragma once

#include <vector>

#include "file_in_stream.h"
#include "session/attr_rec.h"
#include "tarv_rectangle.h"

class BuildIndex {
 public:
  BuildIndex() = default;

  // k indexes: index j is the store indexStores[j], keyed on attribute
  // positions[j] (strictly ascending) of the n attributes. The sorts get
  // runs of sortPages pages (at least 3). Does not close in. 0 or the
  // first error; the index stores already loaded stay loaded.
  int execute(FileInputStream& in, unsigned n, const AttrRec* attributes, const stid_t* indexStores,
              unsigned k, const unsigned* positions, unsigned sortPages);

  // After execute: per index the distinct keys and the box of a spatial
  // key.
  const std::vector<int>& uniqueKeys() const { return _unique; }
  const std::vector<TarvRectangle>& universes() const { return _universes; }

 private:
  std::vector<int> _unique;
  std::vector<TarvRectangle> _universes;
};
