// The cost formulas. No division by zero occurs: page counts are at least 1
// (the size rule of the properties and the max(1, ...) below), and the
// buffer-miss estimate returns before dividing by fewer than one page.
#include "opt/acost.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "opt/acat.h"
#include "opt/aexpr.h"
#include "opt/aselect.h"

namespace {

constexpr double kPageBytes = 8192;
constexpr double kKeysPerIndexPage = 199;

// Zero or negative input gives 0, so an empty input adds nothing to an n * lg(n) term; log2(0)
// would be minus infinity and turn the product into NaN. Values between 0 and 1 still give a
// negative result.
double lg(double x) { return x > 0 ? std::log2(x) : 0; }

double sel_of(const Apred_t& p, const Alognode_t* node) { return Apred_selectivity(p, node); }

// instrs_of(preds), summed in the same order from each predicate's
// count, which the search works out once.
double instrs_of(Aset_t<Apred_t>& preds) {
  if (Aestimate_cache_t* cache = Acurrent_estimates()) return cache->instrs(preds);
  return Acpu_instrs(preds, nullptr);
}

// The instructions of preds without p.
// Counted over the set and less p's share (its count and 5), which is exact
// in doubles of whole instructions and spares a copy of the set.
double cpu_without(Aset_t<Apred_t>& preds, const Apred_t& p, const Alognode_t*) {
  double all = instrs_of(preds);
  // The range test on the id must come before HasElement. A predicate outside the set had no share
  // in the sum, so the total then stays whole.
  if (p.id >= 0 && p.id < preds.MaxElements() && preds.HasElement(&p)) all -= Apred_instrs(p) + 5;
  return all;
}

bool clustered(const Aattr_t* a) {
  return a->rec.idx.clustered && a->rec.idx.type != IndexRec::NoIndex;
}

// The data and index page misses of reading relation r through the index
// on a for a predicate of selectivity s, half the memory the buffer.
double index_misses(const Arel_t& r, const Aattr_t* a, double s, const Acluster_t& cluster) {
  // An empty relation is costed as one tuple, which with the floor on pr keeps 1 / p defined in
  // Anum_distinct_pages.
  const double nr = std::max(1, r.extent.objCnt);
  const double k = std::ceil(nr * s);
  const double pr = std::max(1.0, std::ceil(nr * Atuple_width(r.extent) / kPageBytes));
  const bool clus = clustered(a);
  // Through a clustered index the matches lie together, so accesses equal distinct pages;
  // otherwise each of the k matches is an access that may return to a page. With 1000 tuples of
  // width 100, pr is 13; at s = 0.1 and ample memory the clustered case misses 2 pages, the other
  // makes 100 accesses to 13 pages and misses 13.
  const double d = clus ? pr * s : Anum_distinct_pages(k, pr);
  const double acc = clus ? d : k;
  const double i = std::ceil(Anum_idx_pages(Acat_t::uniq_keys(a->rec)) * s);
  return Anum_buffer_misses(acc, d, cluster.memory_pages / 2) +
         Anum_buffer_misses(i, i, cluster.memory_pages / 2);
}

double pages_of(const Acost_input_t& in) { return in.props->pages; }
double card_of(const Acost_input_t& in) { return in.props->cardinality; }

}  // namespace

// 200 keys give 1 page and 201 give 2. A single key gives 0, which Anum_buffer_misses later
// charges as 1.
double Anum_idx_pages(double u) { return u > 0 ? std::ceil((u - 1) / kKeysPerIndexPage) : 1; }

// Expected number of pages touched when k tuples are spread at random over p pages: k = 5 and p =
// 10 give 10 * (1 - 0.9^5) = 4.1, rounded up to 5. p must be at least 1.
double Anum_distinct_pages(double k, double p) {
  if (k == 0) return p == 1 ? 1 : 0;
  // Rounded up past the error of the power: one tuple of p pages touches
  // one page, not the two that p * (1 - (1 - 1/p)) computes to in doubles.
  return std::ceil(p * (1 - std::pow(1 - 1 / p, k)) - 1e-9);
}

// Of a accesses to d distinct pages, the first visit to each page misses, and a repeat misses by
// the share of d that b buffer pages cannot hold. For a = 100, d = 20, b = 5 that is 20 + 0.75 *
// 80 = 80; with b of 20 or more it is 20.
double Anum_buffer_misses(double a, double d, double b) {
  if (d < 1) return 1;
  if (a < d) return a;
  return std::ceil(d + (1 - std::min(b / d, 1.0)) * (a - d));
}

Acluster_t Acluster_t::current() {
  const int n = Acat_t::num_nodes();
  return {n, static_cast<double>(Acat_t::local_mem())};
}

double Acost_t::file_scan(Acost_input_t in, const Alogprop_t& out, Aset_t<Apred_t>& preds,
                          const Alognode_t*) {
  return in.cost + kPageCost * (pages_of(in) + out.pages) +
         kInstrCost * instrs_of(preds) * out.cardinality;
}

double Acost_t::index_scan(Acost_input_t in, const Alogprop_t& out, const Aattr_t* a,
                           const Apred_t& pred, Aset_t<Apred_t>& preds, const Alognode_t* node,
                           const Acluster_t& cluster) {
  double cost = in.cost;
  // A forced index skips the estimate and adds a token instruction to the input's cost, so that
  // this plan undercuts the alternatives.
  if (a->force_index_scans()) return cost + kInstrCost;
  const double io = index_misses(*a->rel, a, sel_of(pred, node), cluster) + out.pages;
  // The index answers pred, so cpu_without leaves it out below; only an R-tree index charges its
  // evaluation again, once per input tuple.
  const double ci = a->rec.idx.type == IndexRec::RtreeIndex ? Apred_instrs(pred) : 0;
  return cost + kPageCost * io +
         kInstrCost * (cpu_without(preds, pred, node) * out.cardinality + ci * card_of(in));
}

double Acost_t::loops_join(Acost_input_t l, Acost_input_t r, const Alogprop_t& out,
                           Aset_t<Apred_t>& preds, const Alognode_t*,
                           const Acluster_t& cluster) {
  // Each server is charged all of l, and all of r again for each page of l: 2 servers with 10 and
  // 20 pages give 20 + 400 page reads before the output.
  const double n = cluster.servers;
  return l.cost + r.cost +
         kPageCost * (n * pages_of(l) + n * pages_of(l) * pages_of(r) + out.pages) +
         kInstrCost * instrs_of(preds) * n * card_of(l) * card_of(r);
}

double Acost_t::nl_index_join(Acost_input_t l, Acost_input_t r, const Alogprop_t& out,
                              const Aattr_t* a, const Apred_t& pred, Aset_t<Apred_t>& preds,
                              const Alognode_t* node, const Acluster_t& cluster) {
  double cost = l.cost + r.cost;
  if (a->force_index_scans()) return cost + kInstrCost;
  const double n = cluster.servers;
  const double s = sel_of(pred, node);
  const double k = std::ceil(card_of(r) * s);
  const bool clus = clustered(a);
  const double d = clus ? pages_of(r) * s : Anum_distinct_pages(k, pages_of(r));
  const double acc = clus ? d : k;
  const double li = Anum_idx_pages(Acat_t::uniq_keys(a->rec));
  const double i = std::ceil(li * s);
  // The probes of all left tuples on all servers share one estimate, with the whole of r as the
  // distinct pages. Thus 2 servers, 100 left tuples and 3 accesses each make 600 accesses, but
  // only 50 misses if r has 50 pages and the buffer holds them.
  const double io =
      Anum_buffer_misses(n * card_of(l) * acc, pages_of(r), cluster.memory_pages / 2) +
      Anum_buffer_misses(n * card_of(l) * i, li, cluster.memory_pages / 2) + n * pages_of(l) +
      out.pages;
  const double ci = a->rec.idx.type == IndexRec::RtreeIndex ? Apred_instrs(pred) : 0;
  return cost + kPageCost * io +
         kInstrCost * (ci + cpu_without(preds, pred, node)) * n * card_of(l) * card_of(r) * s;
}

// No sorting is charged here, so the costs of l and r must already include any sort they need.
double Acost_t::merge_join(Acost_input_t l, Acost_input_t r, const Alogprop_t& out,
                           const Apred_t& pred, Aset_t<Apred_t>& preds, const Alognode_t* node) {
  return l.cost + r.cost + kPageCost * (pages_of(l) + pages_of(r) + out.pages) +
         kInstrCost * cpu_without(preds, pred, node) * card_of(l) * card_of(r) * sel_of(pred, node);
}

double Acost_t::hash_join(Acost_input_t l, Acost_input_t r, const Alogprop_t& out,
                          const Apred_t& pred, Aset_t<Apred_t>& preds, const Alognode_t* node,
                          const Acluster_t& cluster) {
  // Only the left input is tested against memory, so swapping the inputs changes the cost. With
  // 100 memory pages and 200 right pages, 99 left pages cost 299 page transfers, but 100 cost 900.
  double io = pages_of(l) < cluster.memory_pages ? pages_of(l) + pages_of(r)
                                                 : 3 * (pages_of(l) + pages_of(r));
  io += out.pages;
  const double instr =
      cpu_without(preds, pred, node) * card_of(l) * card_of(r) * sel_of(pred, node) +
      100 * card_of(l) + l.props->width * card_of(l) + 200 * card_of(r);
  return l.cost + r.cost + kPageCost * io + kInstrCost * instr;
}

double Acost_t::spatial_join(Acost_input_t l, Acost_input_t r, const Alogprop_t& out,
                             const Apred_t& pred, Aset_t<Apred_t>& preds, const Alognode_t* node) {
  const double n0 = card_of(l);
  const double n1 = card_of(r);
  const double io = pages_of(l) + pages_of(r) + 2 * 40 * (n0 + n1) / kPageBytes + out.pages;
  const double instr = cpu_without(preds, pred, node) * n0 * n1 * sel_of(pred, node) +
                       20 * (n0 * lg(n0) + n1 * lg(n1)) + 3 * 20 * (n0 + n1) * lg(std::max(n0, n1));
  return l.cost + r.cost + kPageCost * io + kInstrCost * instr;
}

double Acost_t::sort(Acost_input_t in, const Alogprop_t& out, int n, Aattr_t* const* attrs) {
  double c = 0;
  // Every sort key is charged in each comparison, as if no earlier key ever decided the order.
  for (int i = 0; i < n; ++i) c += Acpu_instrs_for_comparison(attrs[i]);
  return in.cost + kPageCost * (4 * pages_of(in) + out.pages) +
         kInstrCost * c * card_of(in) * lg(card_of(in));
}

double Acost_t::aggregate(Acost_input_t in, const Alogprop_t& out) {
  return in.cost + kPageCost * (pages_of(in) + out.pages);
}

// Unlike the scans and joins, the two modify costs leave out any input cost and return only their
// own page charge.
double Acost_t::seq_modify(Acost_input_t in) { return kPageCost * pages_of(in); }

double Acost_t::idx_modify(const Arel_t& r, const Aattr_t* a, const Apred_t& pred,
                           const Alognode_t* node, const Acluster_t& cluster) {
  return kPageCost * index_misses(r, a, sel_of(pred, node), cluster);
}

void Acost_t::write(std::ostream& out) const { out << cost; }
