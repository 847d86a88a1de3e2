// The fetch nodes: "FETCHRELATION relation count id..." sends a relation's
// tuples to the session's client, from the start (count 0, or one null
// id) or from where each partition's last batch ended (one id per
// partition), through a FetchRelation under a MultiplexFetchRelation;
// "FETCHOBJECT id" sends the one object an id names, through a FetchObject
// on the object's disk under a MasterFetchObject on the coordinator.
#pragma once

#include <cstdint>
#include <memory>

#include "schedule/virtual_operator.h"
#include "tv_oid.h"

class VirtualFetchRelation : public VirtualOperator {
 public:
  void reset() override;
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // Refused unless the session may read the relation: a session temporary
  // always; any other with SELECT on it and on the relation that holds its
  // sorted tuples; SYS_AUTHENTICATE for the administrator alone.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 1; }

  uint32_t oidCount = 0;
  std::unique_ptr<TV_Oid[]> oids;  // oidCount entries after initialize
};

class VirtualFetchObject : public VirtualOperator {
 public:
  void reset() override;
  // No input; the object id in its text form (the id's own read error when
  // it cannot be read).
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // first is the MasterFetchObject, last the FetchObject under it.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  TV_Oid oid;  // null in a new node
};
