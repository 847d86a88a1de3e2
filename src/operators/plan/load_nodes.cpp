// The relation creation and load nodes: their bodies, the catalog work of a
// new relation (placed on a virtual device when named), the session's load
// directory, and the CreateExtent and LoadFile they build.
#include "load_nodes.h"

#include <cstring>
#include <sstream>
#include <string>

#include "access/cat_users.h"
#include "client_desc.h"
#include "facade/session_catalog.h"
#include "framework/cluster_port.h"
#include "framework/session_access.h"
#include "load/create_stores.h"
#include "load/load_file.h"
#include "plan_build.h"
#include "plan_read.h"

// ---- CREATERELATION

void VirtualCreateExtent::reset() {
  // The device name is left as it was, which is harmless because it is used only while onDevice is
  // true, and initialize reads a new one whenever it sets that flag.
  attrs.clear();
  onDevice = false;
  resetOwn();
}

// Reads the words strictly in plan order: name, TEMPORARY flag, attribute count, then name,
// length, type and ISNOTNULL flag for each attribute, and last the DEVICE flag. The first failure
// ends the read and leaves the attributes gathered so far in attrs.
int VirtualCreateExtent::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = read_flag(plan, outRelTemp, "TEMPORARY")) return PLAN_CALLED(rc);
  int32_t n = 0;
  if (const int rc = readPlanInt(plan, 0, INT32_MAX, n)) return PLAN_CALLED(rc);
  attrs.clear();
  // The list grows one entry per attribute read instead of being sized from n, so a huge count in
  // a short plan ends at the first failed read, not in a huge allocation. A count of 0 leaves
  // attrs empty.
  for (int32_t i = 0; i < n; ++i) {
    AttrDesc& d = attrs.emplace_back();
    char_array_t word;
    if (const int rc = readStreamWord(plan, word)) return PLAN_CALLED(rc);
    std::memcpy(d.name, word.data, sizeof d.name);
    if (const int rc = readPlanInt(plan, INT32_MIN, INT32_MAX, d.length)) return PLAN_CALLED(rc);
    char_array_t typeText;
    if (const int rc = readPlanName(plan, typeText)) return PLAN_CALLED(rc);
    // The type is taken from the plan as one name and unpacked from a stream of its own, so Unpack
    // cannot consume words that belong to the ISNOTNULL flag after it.
    std::istringstream in(typeText.data);
    AdtInfo::AttrType type;
    if (const int rc = type.Unpack(in)) return PLAN_CALLED(rc);
    d.setType(type);
    if (const int rc = read_flag(plan, d.isNotNull, "ISNOTNULL")) return PLAN_CALLED(rc);
  }
  if (const int rc = read_flag(plan, onDevice, "DEVICE")) return PLAN_CALLED(rc);
  // The plan carries a device name only after a DEVICE flag that is set; reading one regardless
  // would swallow the next word of the plan.
  if (onDevice)
    if (const int rc = readPlanName(plan, deviceName)) return PLAN_CALLED(rc);
  return 0;
}

// Does the catalog work while the plan is being built, then hands back one CreateExtent. The list
// of names is left untouched, so even a temporary relation is not entered there by this node.
int VirtualCreateExtent::replaceOperator(RealOperator*& first, RealOperator*& last,
                                         Alist_t<char_array_t>&) {
  first = last = nullptr;
  SessionCatalog* cat = sessionCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (const int rc =
          cat->createExtent(outRelName, static_cast<int>(attrs.size()), attrs.data(), outRelTemp))
    return PLAN_CALLED(rc);
  // This has to follow createExtent, since it reads back the partitioning row of the new relation
  // and changes only the map, the device id and the number of parts.
  if (onDevice) {
    // The relation keeps its strategy and attribute and lies on exactly
    // the device's nodes and volumes.
    PartRec rec = PartRec::null;
    if (const int rc = cat->getPartitionInfo(outRelName, rec)) return PLAN_CALLED(rc);
    if (const int rc = cat->GetNewCatalog()->GetDevMap(deviceName, rec.partMap, rec.vdId, false))
      return PLAN_CALLED(rc);
    const int nodes = ClusterPort::current().numLocals();
    int32_t parts = 0;
    // The sum stops at the smaller of the cluster's node count and the map's. Two nodes counting 2
    // and 3 give numParts 5.
    for (int node = 0; node < nodes && node < rec.partMap.node_count(); ++node)
      parts += rec.partMap[node].count(32);
    rec.numParts = parts;
    if (const int rc = cat->setPartitionInfo(outRelName, rec)) return PLAN_CALLED(rc);
  }
  auto* op = new CreateExtent;
  if (const int rc = op->initialize(outRelName, outRelTemp)) {
    delete op;
    return PLAN_CALLED(rc);
  }
  // Set only once initialize has succeeded, so a caller that gets an error sees both pointers null
  // and never the deleted operator.
  first = last = op;
  return 0;
}

// ---- SETLOADDIR

int VirtualSetLoadDir::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, loadDir)) return PLAN_CALLED(rc);
  return 0;
}

// The work happens here, while the plan is built: success returns 0 with first and last still
// null, as there is no operator to run. Both checks come before SetLoadDir, so a refused request
// leaves the session's directory unchanged.
int VirtualSetLoadDir::replaceOperator(RealOperator*& first, RealOperator*& last,
                                       Alist_t<char_array_t>&) {
  first = last = nullptr;
  if (const int rc = plan_build::refuseUnlessAdministrator("sets the load directory")) return rc;
  ClientDesc* client = sessionDescriptor();
  if (!plan_build::insideRoot(loadDir)) {
    IntError(tarvBAD_PARAMS) << "the load directory '" << loadDir.data
                             << "' is not a folder inside the data root "
                             << ELoc(__FILE_NAME__, __LINE__);
    return tarvBAD_PARAMS;
  }
  client->SetLoadDir(loadDir.data[0] != '\0' ? loadDir.data : nullptr);
  return 0;
}

// ---- LOADFILE

void VirtualLoadFile::reset() {
  files.clear();
  resetOwn();
}

int VirtualLoadFile::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  int32_t n = 0;
  if (const int rc = readPlanInt(plan, 0, INT32_MAX, n)) return PLAN_CALLED(rc);
  files.clear();
  // The entry is added before its word is read, so a failed read leaves one extra entry at the end
  // of files.
  for (int32_t i = 0; i < n; ++i)
    if (const int rc = readStreamWord(plan, files.emplace_back())) return PLAN_CALLED(rc);
  return 0;
}

int VirtualLoadFile::replaceOperator(RealOperator*& first, RealOperator*& last,
                                     Alist_t<char_array_t>&) {
  first = last = nullptr;
  auto* op = new LoadFile;
  if (const int rc = op->initialize(outRelName, static_cast<int>(files.size()), files.data())) {
    delete op;
    return PLAN_CALLED(rc);
  }
  first = last = op;
  return 0;
}
