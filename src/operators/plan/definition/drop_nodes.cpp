// The relation drop, partitioning and attribute store nodes: their bodies,
// the RemoveFile of a dropped relation and the catalog work of the other
// two, done while the plan is read.
#include "drop_nodes.h"

#include <string>

#include <cstring>

#include "attr_rec.h"
#include "facade/session_catalog.h"
#include "framework/session_access.h"
#include "load/remove_stores.h"
#include "plan_build.h"
#include "plan_read.h"

// ---- DROPRELATION

int VirtualDropRelation::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualDropRelation::replaceOperator(RealOperator*& first, RealOperator*& last,
                                         Alist_t<char_array_t>&) {
  first = last = nullptr;
  // The catalog leaves its own relation's rows in place, but the stores
  // would go from the disks all the same.
  if (const int rc = plan_build::refuseCatalogRelation(outRelName, "drops")) return rc;
  auto* op = new RemoveFile;
  // No database name: the relation goes, with its stores, indexes and
  // sort base, and nothing else of the database.
  if (const int rc = op->initialize(&outRelName, 1, char_array_t())) {
    delete op;
    return PLAN_CALLED(rc);
  }
  first = last = op;
  return 0;
}

// ---- PARTITIONRELATION

int VirtualPartitionRelation::initialize(std::istream& plan, int count, RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, attrName)) return PLAN_CALLED(rc);
  bool policy = false;
  if (const int rc = read_flag(plan, policy, "PARTITION_POLICY")) return PLAN_CALLED(rc);
  strategy = tarv_op_t::HASH;
  if (!policy) return 0;
  char_array_t word;
  if (const int rc = readPlanName(plan, word)) return PLAN_CALLED(rc);
  // The writers of plans give the policy in lower case; any other spelling
  // is a plan this server did not write.
  if (std::strcmp(word, "hash") == 0) {
    strategy = tarv_op_t::HASH;
  } else if (std::strcmp(word, "identity") == 0) {
    strategy = tarv_op_t::IDENTITY;
  } else {
    IntError(tarvCORRUPT_ASCII_PLAN)
        << ELoc(__FILE_NAME__, __LINE__) << "Invalid partitioning policy.";
    return tarvCORRUPT_ASCII_PLAN;
  }
  return 0;
}

int VirtualPartitionRelation::replaceOperator(RealOperator*& first, RealOperator*& last,
                                              Alist_t<char_array_t>&) {
  first = last = nullptr;
  SessionCatalog* cat = sessionCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  ExtentRec ext;
  if (const int rc = cat->getExtentRec(outRelName, ext)) return PLAN_CALLED(rc);
  if (const int rc = plan_build::refuseCatalogRelation(outRelName, "partitions")) return rc;
  bool holds = false;
  if (const int rc = plan_build::storesHoldTuples(outRelName, holds)) return PLAN_CALLED(rc);
  if (holds) {
    IntError(tarvEXT_HAS_DATA) << "relation " << outRelName.data
                               << " holds tuples: its partitioning is set only while it is empty "
                               << ELoc(__FILE_NAME__, __LINE__);
    return tarvEXT_HAS_DATA;
  }
  PartRec rec = PartRec::null;
  if (const int rc = cat->getPartitionInfo(outRelName, rec)) return PLAN_CALLED(rc);
  std::memcpy(rec.partAttrName, attrName.data, sizeof rec.partAttrName);
  rec.partStrategy = strategy;
  return cat->setPartitionInfo(outRelName, rec);
}

// ---- ASSOCIATESTOREWITHATTR

int VirtualAssociateStoreWithAttr::initialize(std::istream& plan, int count,
                                              RealOperator** inputs) {
  if (const int rc = initializeInputs(count, inputs)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, storeName)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, attrName)) return PLAN_CALLED(rc);
  if (const int rc = readPlanName(plan, outRelName)) return PLAN_CALLED(rc);
  return 0;
}

int VirtualAssociateStoreWithAttr::replaceOperator(RealOperator*& first, RealOperator*& last,
                                                   Alist_t<char_array_t>&) {
  first = last = nullptr;
  SessionCatalog* cat = sessionCatalog();
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  // The catalog keys the row by relation and attribute without looking
  // the attribute up: one the relation lacks would record a store nothing
  // ever reads. A relation's creation names each of a large attribute's
  // two stores by the attribute and the store's number ("A.0", "A.1").
  std::string name(attrName.data);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot + 1 < name.size() &&
      name.find_first_not_of("0123456789", dot + 1) == std::string::npos)
    name.erase(dot);
  AttrRec attr;
  if (const int rc = cat->getAttrRec(outRelName, name.c_str(), attr))
    return PLAN_CALLED(rc);
  if (const int rc =
          cat->GetNewCatalog()->AssociateStoreWithAttribute(outRelName, attrName, storeName))
    return PLAN_CALLED(rc);
  return 0;
}
