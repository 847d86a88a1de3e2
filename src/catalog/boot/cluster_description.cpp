// Reading and checking the cluster description files.
#include "boot/cluster_description.h"

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "ascii_reader.h"
#include "data_source.h"
#include "error.h"
#include "integer_adt.h"
#include "records/base_catalog_info.h"
#include "records/catalog_records.h"
#include "records/catalog_tables.h"
#include "save_error.h"
#include "string_adt.h"
#include "tarv_rectangle.h"

namespace {

// Rows are counted from 1; row 0 means the rule concerns the file as a whole. Returning the code
// lets callers report and leave in one statement.
int refuse(const char* file, size_t row, const std::string& rule) {
  IntError(tarvINPUT_FILE_CORRUPT)
      << "cluster description " << (file == nullptr ? "" : file) << ": row " << row << ": " << rule
      << ' ' << ELoc(__FILE_NAME__, __LINE__);
  return tarvINPUT_FILE_CORRUPT;
}

// The rows of one file read with the relation's schema; each row is handed
// to take with the schema's values holding its columns.
template <class Take>
int readRows(const char* path, const char* relation, Take take) {
  // The result is dereferenced at once, so relation must name a known catalog relation; the
  // callers here pass SYS_DEVICES and SYS_NODES.
  const CatalogRelation& rel = *findCatalogRelation(relation);
  const int n = static_cast<int>(rel.columns.size());
  std::vector<AdtInfo::AttrType> types;
  for (const CatalogColumn& c : rel.columns) types.emplace_back(columnType(c.kind));
  std::unique_ptr<PredExpr[]> schema(new PredExpr[n]);
  if (int e = BaseCatalogInfo::setAttrSchemaOf(n, types.data(), schema.get())) return e;
  std::ifstream in(path, std::ios::binary);
  // This function deletes the source only while the reader has not been given it: when the file
  // did not open or open_istream failed.
  auto* source = new tarv_uniform_data_input_t;
  AsciiReader r;
  if (in.is_open()) {
    if (int rc = source->open_istream(in)) {
      delete source;
      return rc;
    }
    if (int rc = r.init(source, 1, &AsciiStream::tarv_loadfiles, path)) return rc;
    // Skips leading blanks, so a file of nothing but white space is at its end already and is
    // reported as empty.
    if (int rc = r.skip_spaces()) return rc;
  } else {
    // The reader was never initialised on this path, so the test below must look at in.is_open()
    // before r.eof().
    delete source;
  }
  // The bulk load's own words for a file it cannot take rows from.
  if (!in.is_open() || r.eof()) {
    IntError(tarvCANT_OPEN_INPUT_FILE)
        << "WARNING:  File " << path << " is either missing or empty.\n";
    return tarvCANT_OPEN_INPUT_FILE;
  }
  Tuple t;
  TarvRectangle box;
  size_t row = 0;
  while (!r.eof()) {
    ++row;
    if (int rc = t.load(n, schema.get(), types.data(),
                        static_cast<uint32_t>(catalogFixedLength(rel)), r, box)) {
      // Adds the row number to the error, but the loader's own code is what the caller gets.
      refuse(path, row, "the row does not read as a " + std::string(relation) + " row");
      return rc;
    }
    // The same schema values are overwritten by the next row, so take must copy what it wants to
    // keep.
    take(schema.get());
    // Without this, blanks after the last row would hide the end of the file and the loop would
    // try to load one more row.
    r.skip_spaces();
  }
  return 0;
}

// The cast is unchecked: column i must be of integer kind in the relation's schema.
int intOf(PredExpr* s, int i) { return static_cast<Int4Adt*>(s[i].getValue())->getIntVal(); }
std::string strOf(PredExpr* s, int i) {
  const char* v = static_cast<StringAdt*>(s[i].getValue())->str();
  return v == nullptr ? "" : v;
}

}  // namespace

int checkClusterDescription(const std::vector<ClusterNode>& nodes,
                            const std::vector<ClusterDevice>& devices, int numLocals,
                            const char* nodesPath, const char* devicesPath) {
  // Rows with a negative id are kept but take no part: the rules bind the
  // others, named by their row in the file.
  int n = 0;
  // Counts the rows with a non-negative id; this n is also the bound for node ids.
  for (const ClusterNode& node : nodes) n += node.nodeId >= 0;
  if (n == 0) return refuse(nodesPath, 0, "no node is described");
  std::map<int, const ClusterNode*> byId;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const int id = nodes[i].nodeId;
    if (id < 0) continue;
    // Together with the duplicate check this makes the ids exactly 0 to n-1. Ids 0 and 2 give n =
    // 2, so 2 is refused.
    if (id >= n)
      return refuse(nodesPath, i + 1,
                    "node id " + std::to_string(id) + " is not in 0.." + std::to_string(n - 1));
    if (!byId.emplace(id, &nodes[i]).second)
      return refuse(nodesPath, i + 1, "node id " + std::to_string(id) + " is described twice");
  }
  std::set<int> vols;
  std::set<std::pair<int, int>> offsets;
  std::set<int> withDevice;
  int catalogs = 0;
  size_t lastRow = 0;
  for (size_t i = 0; i < devices.size(); ++i) {
    const ClusterDevice& d = devices[i];
    if (d.vol < 0) continue;
    // Kept for the catalog count below, which concerns no single row; it stays 0 if no device
    // takes part.
    const size_t row = lastRow = i + 1;
    // Must come before the byId lookup further down, where operator[] would insert a null pointer
    // for an undescribed node.
    if (d.nodeId < 0 || d.nodeId >= n)
      return refuse(devicesPath, row, "node " + std::to_string(d.nodeId) + " is not described");
    // A negative numLocals switches this rule off.
    if (numLocals >= 0 && d.nodeId >= numLocals)
      return refuse(devicesPath, row,
                    "node " + std::to_string(d.nodeId) + " is not below num_locals " +
                        std::to_string(numLocals));
    if (d.vol < 1 || d.vol > 9999)
      return refuse(devicesPath, row, "volume id " + std::to_string(d.vol) + " is not in 1..9999");
    if (!vols.insert(d.vol).second)
      return refuse(devicesPath, row, "volume id " + std::to_string(d.vol) + " is used twice");
    const int count = byId[d.nodeId]->devCount;
    // With a count of 3 the offsets 0 to 2 pass; with a count of 40 the limit is still 31. A node
    // may list fewer devices than it counts.
    if (d.offset < 0 || d.offset > 31 || d.offset >= count)
      return refuse(devicesPath, row,
                    "offset " + std::to_string(d.offset) +
                        " is not in 0..31 and below the node's " + std::to_string(count) +
                        " devices");
    // Offsets are unique per node, so the same offset on two nodes is accepted, unlike a volume
    // id.
    if (!offsets.insert({d.nodeId, d.offset}).second)
      return refuse(devicesPath, row,
                    "offset " + std::to_string(d.offset) + " is used twice on node " +
                        std::to_string(d.nodeId));
    withDevice.insert(d.nodeId);
    if (d.isCatalog) ++catalogs;
  }
  if (catalogs != 1)
    return refuse(devicesPath, lastRow,
                  std::to_string(catalogs) + " catalog devices where there must be exactly one");
  // Walks the rows in file order, so the first node without a device is the one named.
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].nodeId >= 0 && withDevice.count(nodes[i].nodeId) == 0)
      return refuse(nodesPath, i + 1, "node " + std::to_string(nodes[i].nodeId) + " has no device");
  return 0;
}

// Both outputs are cleared first, but after an error they may hold the rows read so far, so
// callers should use them only when 0 is returned.
int readClusterDescription(const char* nodesPath, const char* devicesPath, int numLocals,
                           std::vector<ClusterNode>& nodes, std::vector<ClusterDevice>& devices) {
  nodes.clear();
  devices.clear();
  // The device file first, as system initialisation loads it.
  if (int e = readRows(devicesPath, "SYS_DEVICES", [&](PredExpr* s) {
        // Values are taken by position, so these indexes must follow the column order of the
        // SYS_DEVICES schema.
        devices.push_back({intOf(s, 0), strOf(s, 1), intOf(s, 2), intOf(s, 3), intOf(s, 4),
                           intOf(s, 5), intOf(s, 6) != 0});
      }))
    return traceError(e, __FILE__, __LINE__);
  if (int e = readRows(nodesPath, "SYS_NODES", [&](PredExpr* s) {
        nodes.push_back({strOf(s, 0), intOf(s, 1), strOf(s, 2), intOf(s, 3), intOf(s, 4),
                         intOf(s, 5), strOf(s, 6), strOf(s, 7)});
      }))
    return traceError(e, __FILE__, __LINE__);
  // The rules tie devices to nodes, so they can be checked only once both files are read.
  return checkClusterDescription(nodes, devices, numLocals, nodesPath, devicesPath);
}

// Null text becomes an empty string, since a std::string must not be built from a null pointer.
// This matches strOf, so a node read from a file and one from the catalog compare alike.
ClusterNode clusterNodeOf(CnodesInfo& r) {
  auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
  return {text(r.get_name()), r.get_nodeId(),  text(r.get_ipaddr()), r.get_bufSize(),
          r.get_devCount(),   r.get_logsize(), text(r.get_logdir()), text(r.get_bindir())};
}

// Uses the same field order as the rows read from the device file, with a null name again becoming
// empty.
ClusterDevice clusterDeviceOf(CdevicesInfo& r) {
  return {r.get_vol(),      r.get_name() != nullptr ? r.get_name() : "",
          r.get_size(),     r.get_deviceType(),
          r.get_nodeId(),   r.get_offset(),
          r.get_isCatalog()};
}
