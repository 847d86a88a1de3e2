// The plan nodes that manage a query's temporary relations and their
// stores: DELETETMPFILE (a relation removed after the plan),
// ASSOCIATETMPSTORE (a store entered for a temporary relation),
// ASSOCIATETMPSTOREPARTITIONWITHPREVOP (a store partitioned like the
// operator that fills it) and DELETEALLTMPSTORES (refused). None builds an
// operator.
#pragma once

#include "schedule/virtual_operator.h"

// "DELETETMPFILE relation": the relation is named for removal after the
// plan (never the plan's result, which the scheduler skips).
class VirtualDeleteTmpFile : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }
};

// "ASSOCIATETMPSTORE store relation": a store of the relation, unless it
// is one already. A store another relation owns (a base relation's large
// values read into a result) is only referred to: no row of the
// relation's own is made for it, so removing the relation never removes
// it.
class VirtualAssociateTmpStore : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  char_array_t storeName;
};

// "ASSOCIATETMPSTOREPARTITIONWITHPREVOP store": the store joins the list
// of the operator an earlier node of the plan handed back last, whose
// placement becomes its partitioning. Without such an operator, 23.
class VirtualAssociateTmpStoreWithPrevOp : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }
};

// "DELETEALLTMPSTORES name": read, then refused (23): it names no work,
// and a plan that counts on stores going would keep them silently.
class VirtualDeleteAllTmpStores : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }
};
