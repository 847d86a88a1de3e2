// The session catalog of the catalog's own relations, over the relation
// table.
#include "storage/table_catalog_session.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "ascii_reader.h"
#include "data_source.h"
#include "records/catalog_tables.h"
#include "records/indices_info.h"
#include "save_error.h"

std::string loadImageText(BaseCatalogInfo& rec) {
  std::string text;
  // Pieces are asked for from 0 up and the first null ends the text, so a record without pieces
  // gives an empty string.
  for (int i = 0; const char* p = rec.GetLoadImage(i); ++i) text += p;
  return text;
}

// rec is the only row buffer: the next load overwrites it, so the callback must copy what it needs
// before it returns. It receives arg alone, which therefore has to lead to rec. Rows ahead of a
// failing one have already been handed over when the error is returned.
int forEachImageRow(BaseCatalogInfo& rec, const std::string& text, void (*each)(void*), void* arg) {
  std::istringstream in(text);
  auto* source = new tarv_uniform_data_input_t;
  if (int rc = source->open_istream(in)) {
    delete source;
    return rc;
  }
  AsciiReader r;
  if (int rc = r.init(source, 1, &AsciiStream::tarv_loadfiles, "image")) return rc;
  const int n = rec.numattr();
  // The declared types, as the catalog's own loading takes them.
  const CatalogRelation* rel = findCatalogRelation(rec.relname());
  if (rel == nullptr) return tarvEXT_NOT_FOUND;
  const std::vector<AdtInfo::AttrType> types = columnTypes(*rel);
  TarvRectangle box;
  Tuple t;
  // Blanks are skipped before the end test, here and after each row, so trailing white space does
  // not start another row.
  r.skip_spaces();
  while (!r.eof()) {
    if (int rc =
            t.load(n, rec.schema(), types.data(), static_cast<uint32_t>(rec.fixedLen()), r, box))
      return rc;
    if (int rc = rec.load(t)) return rc;
    each(arg);
    r.skip_spaces();
  }
  return 0;
}

TableCatalogSession::TableCatalogSession(std::string db) : _db(std::move(db)) {
  CindicesInfo rec;
  struct Ctx {
    CindicesInfo* rec;
    std::vector<Index>* out;
  } ctx{&rec, &_indexes};
  const int rc = forEachImageRow(
      rec, loadImageText(rec),
      [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        CindicesInfo& r = *c->rec;
        // The key position: the one element of the array's text "1;<p>".
        std::ostringstream text;
        r.write(text);
        const std::string s = text.str();
        const size_t at = s.find("attrs: 1;<");
        // 10 is the length of the searched text, so atoi starts at the number: "attrs: 1;<3>"
        // gives 3. Without a match the position is -1, which equals no column number in
        // attributes().
        const int pos = at == std::string::npos ? -1 : std::atoi(s.c_str() + at + 10);
        c->out->push_back({r.get_name(), r.get_relId(), pos, r.get_isUnique()});
      },
      &ctx);
  // A failed read does not stop construction: the rows read before the error stay in _indexes.
  if (rc != 0) std::fprintf(stderr, "the built-in index rows did not read: %d\n", rc);
}

int TableCatalogSession::attributes(const char* relation, std::vector<AttrRec>& out) {
  out.clear();
  const CatalogRelation* r = findCatalogRelation(relation);
  if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE__, __LINE__);
  for (size_t i = 0; i < r->columns.size(); ++i) {
    AttrRec a;
    std::snprintf(a.name, sizeof(a.name), "%s", r->columns[i].name);
    a.type = AdtInfo::AttrType(columnType(r->columns[i].kind));
    a.length = columnLength(r->columns[i].kind);
    a.offset = columnOffset(*r, static_cast<int32_t>(i));
    a.attrId = static_cast<int32_t>(i);
    a.isNotNull = true;
    for (const Index& x : _indexes) {
      // Positions count from 0, as i does: position 2 is the third column. If several indexes
      // match one column, the last in _indexes is the one described.
      if (x.relId != r->relId || x.position != static_cast<int>(i)) continue;
      std::snprintf(a.idx.name, sizeof(a.idx.name), "%s", x.name.c_str());
      a.idx.isUnique = x.unique;
      a.idx.type = IndexRec::BtreeIndex;
    }
    out.push_back(a);
  }
  return 0;
}
