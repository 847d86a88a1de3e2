// The built-in rows of the generated record classes.
#include "catalog_records.h"

#include "catalog_tables.h"
#include "indices_info.h"

namespace {

// Hands out built-in rows as null-terminated arrays of text pieces, and makes an empty record
// object for a relation name. The arrays live in static storage, so callers may keep the pointers
// and free nothing. Texts taken from the table definitions are built on the first call; the others
// are literals.
const char* const kNone[] = {nullptr};

// One piece holding text, and the terminating null.
struct Image {
  std::string text;
  const char* pieces[2] = {nullptr, nullptr};
  // pieces[0] points into this object's own text, so a copied or moved Image would still point at
  // the original's buffer. Each one is therefore constructed in place as a static.
  explicit Image(std::string t) : text(std::move(t)) { pieces[0] = text.c_str(); }
};

}  // namespace

const char* const* const kNoCatalogRows = kNone;

const char* const* attributesImage() {
  static const Image img(attributesLoadImage());
  return img.pieces;
}

const char* const* storesImage() {
  static const Image img(storesLoadImage());
  return img.pieces;
}

const char* const* partitionsImage() {
  static const Image img(partitionsLoadImage());
  return img.pieces;
}

const char* const* usersImage() {
  static const char* const rows[] = {"\"_SYSTEM\"\n\n", nullptr};
  return rows;
}

const char* const* authenticateImage() {
  // The empty text: no password verifies against it until the
  // installation's password replaces the row.
  static const char* const rows[] = {"\"_SYSTEM\"\n\"\"\n1999-2-9\n\n", nullptr};
  return rows;
}

const char* const* databasesImage() {
  static const char* const rows[] = {
      "\"GLOBAL\"\n\"_SYSTEM\"\n1999-2-9\n1999-2-9\ntrue\n<\n1 1\n1 1\n>\n\n", nullptr};
  return rows;
}

std::string foldUserName(const char* name) {
  std::string out = name == nullptr ? "" : name;
  // Only ASCII letters change, whatever the locale: "bob_1" becomes "BOB_1", and bytes above 0x7f
  // stay as they are.
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

const char* eTriggerEvent::GetName(int code) {
  switch (code) {
    case Insert:
      return "INSERT";
    case Delete:
      // Unlike the other names, this one starts with an underscore; code comparing event names has
      // to match it exactly.
      return "_DELETE";
    case Update:
      return "UPDATE";
    default:
      return "UNKNOWN";
  }
}

std::unique_ptr<BaseCatalogInfo> makeCatalogRecord(const char* relation) {
  // A std::string makes the comparisons below go by characters, not addresses, and turns a null
  // name into the empty one. Case counts.
  const std::string r = relation == nullptr ? "" : relation;
  if (r == CindicesInfo::relName) return std::make_unique<CindicesInfo>();
  if (r == CattributesInfo::relName) return std::make_unique<CattributesInfo>();
  if (r == CstoresInfo::relName) return std::make_unique<CstoresInfo>();
  if (r == CpartitionsInfo::relName) return std::make_unique<CpartitionsInfo>();
  if (r == CstatisticsInfo::relName) return std::make_unique<CstatisticsInfo>();
  if (r == Crelation_statisticsInfo::relName) return std::make_unique<Crelation_statisticsInfo>();
  if (r == CnodesInfo::relName) return std::make_unique<CnodesInfo>();
  if (r == CdevicesInfo::relName) return std::make_unique<CdevicesInfo>();
  if (r == CusersInfo::relName) return std::make_unique<CusersInfo>();
  if (r == CauthenticateInfo::relName) return std::make_unique<CauthenticateInfo>();
  if (r == CprivilegesInfo::relName) return std::make_unique<CprivilegesInfo>();
  if (r == CdatabasesInfo::relName) return std::make_unique<CdatabasesInfo>();
  if (r == CsqlschemaInfo::relName) return std::make_unique<CsqlschemaInfo>();
  if (r == CtriggersInfo::relName) return std::make_unique<CtriggersInfo>();
  // An unmatched name records no error, so the caller has to test for null.
  return nullptr;
}
