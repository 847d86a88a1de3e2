// The test-only record classes.
#include "test_records.h"

// Builds a record that can only be loaded, from a table entry and one image. The entry is held by
// reference and must outlive the record; the schema is made at construction.
TableImageRecord::TableImageRecord(const CatalogRelation& rel, std::string image)
    : _rel(rel), _image(std::move(image)) {
  setAttrSchema();
}

TableImageRecord::~TableImageRecord() = default;

const char* TableImageRecord::GetLoadImage(int i) {
  // An empty image gives null even for piece 0.
  return i == 0 && !_image.empty() ? _image.c_str() : nullptr;
}

int TableImageRecord::setAdtPtrs(AdtPtrArray&) {
  return saveError(tarvNOT_IMPLEMENTED, __FILE__, __LINE__);
}

int TableImageRecord::setAttrSchema() {
  // A schema of its own, which the base destroys.
  const int n = numattr();
  std::vector<AdtInfo::AttrType> types;
  for (const CatalogColumn& c : _rel.columns) types.emplace_back(columnType(c.kind));
  attrSchema = new PredExpr[n];
  return setAttrSchemaOf(n, types.data(), attrSchema);
}
