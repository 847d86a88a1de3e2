// The index build's working step (bulk::BuildIndex, apart from the
// BuildIndex operator that wraps it for plans; the catalog calls it
// directly), run in the calling thread: several indexes of one stored
// relation filled from a single scan of its tuples. For each index the
// (key, record id) pairs go to a temporary file, which is sorted on the key
// and bulk-loaded into the empty index store.
#pragma once

#include <vector>

#include "file_in_stream.h"
#include "session/attr_rec.h"
#include "session/catalog.h"
#include "tarv_rectangle.h"

namespace bulk {

class BuildIndex {
 public:
  BuildIndex() = default;

  // k indexes: index j is the store indexStores[j], keyed on attribute
  // positions[j] (strictly ascending) of the n attributes. The sorts get
  // runs of sortPages pages (at least 3); an index marked clustered is
  // loaded unsorted, its keys already in order. Does not close in. 0 or the
  // first error; the index stores already loaded stay loaded.
  int execute(FileInputStream& in, unsigned n, const AttrRec* attributes, const stid_t* indexStores,
              unsigned k, const unsigned* positions, unsigned sortPages);

  // After execute: per index the distinct keys, the box of a spatial key,
  // and the smallest and largest key of an INT, DATE, SMALLINT, TINYINT
  // (kind int) or REAL, TIMESTAMP (kind double) attribute; with no tuple,
  // 0 of the attribute's kind. Other types leave both without a kind.
  const std::vector<int>& uniqueKeys() const { return _unique; }
  const std::vector<TarvRectangle>& universes() const { return _universes; }
  const std::vector<MinMaxVal>& minima() const { return _mins; }
  const std::vector<MinMaxVal>& maxima() const { return _maxs; }

 private:
  std::vector<int> _unique;
  std::vector<TarvRectangle> _universes;
  std::vector<MinMaxVal> _mins, _maxs;
};

}  // namespace bulk
