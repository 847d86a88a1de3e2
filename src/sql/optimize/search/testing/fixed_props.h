// For the tests and benchmark of the search and the estimates: a leaf
// logical operator without algorithms whose nodes carry given properties,
// so that a logical node can be made without a search around it.
#pragma once

#include "sql/optimize/search/anode.h"

namespace search_testing {

class Afixed_props_t : public Aop_t {
 public:
  explicit Afixed_props_t(const Alogprop_t& p) : Aop_t("dbrel", 0, Alist_t<Aalgo_t>()), _p(p) {}
  Aop_t* Duplicate() const override { return new Afixed_props_t(_p); }
  void Apply(Alognode_t*) override {}
  int Arity() const override { return 0; }
  Alogprop_t* MakeLogProps(Alognode_t*) override { return new Alogprop_t(_p); }

 private:
  Alogprop_t _p;
};

}  // namespace search_testing
