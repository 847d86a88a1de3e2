// The built-in rows of the generated record classes.
#include "records/catalog_records.h"

#include "records/catalog_tables.h"
#include "records/indices_info.h"
#include "records/relation_records.h"
#include "records/type_records.h"
#include "records/view_records.h"

namespace {

const char* const kNone[] = {nullptr};

// One piece holding text, and the terminating null.
struct Image {
  std::string text;
  const char* pieces[2] = {nullptr, nullptr};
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
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}


namespace {

// A new record of the first class of the list whose relation is named r.
template <class... C>
std::unique_ptr<BaseCatalogInfo> firstNamed(const std::string& r) {
  std::unique_ptr<BaseCatalogInfo> out;
  ((out == nullptr && r == C::relName ? (out = std::make_unique<C>(), 0) : 0), ...);
  return out;
}

}  // namespace

std::unique_ptr<BaseCatalogInfo> makeCatalogRecord(const char* relation) {
  return firstNamed<
      CrelationsInfo, Cattribute_storesInfo, CtypesInfo, Cquery_logInfo, CfunctionsInfo,
      CrefcountsInfo, CvdevicesInfo, CaggregatesInfo, CorderingInfo, CprivilegesInfo, CerrorsInfo,
      CindicesInfo, CattributesInfo, CstoresInfo, CpartitionsInfo, CstatisticsInfo,
      Crelation_statisticsInfo, CnodesInfo, CdevicesInfo, CusersInfo, CauthenticateInfo,
      CdatabasesInfo, CsqlschemaInfo, CtriggersInfo, Cv_entity_usageInfo, Cv_cache_usageInfo,
      Cv_net_usageInfo, Cv_disk_usageInfo, Cv_cpu_usageInfo, Cv_directoriesInfo, Cv_extentsInfo,
      Cv_storesInfo, Cv_volumesInfo, Cv_bp_statisticsInfo, Cv_transactionsInfo, Cv_locksInfo,
      Cv_threadsInfo, Cv_store_statsInfo, Cv_disk_statsInfo, Cv_node_timeInfo, Cv_failpointInfo>(
      relation == nullptr ? "" : relation);
}

std::vector<std::unique_ptr<BaseCatalogInfo>> allCatalogRecords() {
  std::vector<std::unique_ptr<BaseCatalogInfo>> out;
  // Every relation of the table has a class (the record tests check it).
  for (const CatalogRelation& r : catalogRelations())
    if (auto rec = makeCatalogRecord(r.name)) out.push_back(std::move(rec));
  return out;
}
