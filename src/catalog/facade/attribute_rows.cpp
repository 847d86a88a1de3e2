// The facade's read of a relation's attribute rows for the attribute walk
// (AttributeIterator): the rows of one getAttributesInfo, kept as the
// catalog gave them, and the order table that maps each position to its
// row.
#include <string>
#include <vector>

#include "error.h"
#include "facade/session_catalog.h"
#include "save_error.h"

// Invariant: order is a permutation of 0 to n - 1 over the n rows of
// attrs; order[p] is the row whose ATTRSEQ is p. attrs shares its block
// with the attributes-cache entry it came from and only reads it.
class SessionCatalog::Rows : public Catalog::AttributeRows {
 public:
  Rows(SessionCatalog& facade, const char* relation) : _facade(facade), _relation(relation) {}

  int count() const override { return static_cast<int>(_order.size()); }
  int record(int p, AttrRec& rec) override {
    if (p < 0 || p >= count()) return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
    const int e =
        _facade.convertRow(_relation.c_str(), _attrs, _order[static_cast<size_t>(p)], rec);
    return traceError(e, __FILE__, __LINE__);
  }

  // Reads the rows and builds the order table; a row whose ATTRSEQ lies
  // outside 0 to n - 1 or repeats one is refused before anything is
  // written, so the table is never written outside itself and no position
  // is left without its row.
  int read() {
    if (int e = _facade.newCatalog->getAttributesInfo(_relation.c_str(), _attrs))
      return traceError(e, __FILE__, __LINE__);
    const int n = _attrs.GetNumberElements();
    _order.assign(static_cast<size_t>(n), -1);
    for (int i = 0; i < n; ++i) {
      const int seq = _attrs[i].get_attrSeq();
      if (seq < 0 || seq >= n || _order[static_cast<size_t>(seq)] >= 0) {
        IntError(tarvATTR_CAT_CORRUPT)
            << "the attribute " << (_attrs[i].get_name() != nullptr ? _attrs[i].get_name() : "")
            << " of " << _relation << (seq < 0 || seq >= n ? " has the position " : " repeats ")
            << seq << " among " << n << " attributes " << ELoc(__FILE_NAME__, __LINE__);
        _order.clear();
        return tarvATTR_CAT_CORRUPT;
      }
      _order[static_cast<size_t>(seq)] = i;
    }
    return 0;
  }

 private:
  SessionCatalog& _facade;
  std::string _relation;
  CatalogArray<CattributesInfo> _attrs;
  std::vector<int> _order;
};

int SessionCatalog::readAttributes(const char* relation, std::unique_ptr<AttributeRows>& rows) {
  rows.reset();
  if (int e = notOpen(__LINE__)) return e;
  auto read = std::make_unique<Rows>(*this, relation != nullptr ? relation : "");
  if (int e = read->read()) return traceError(e, __FILE__, __LINE__);
  rows = std::move(read);
  return 0;
}
