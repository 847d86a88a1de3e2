// TarvSort (code 117): on every data server, the stored file that holds the
// node's part of one relation sorted into a new stored file registered under
// the sort's output name, or in place of the file that name denotes. One
// attribute, ascending, not null, of a fixed-length scalar or spatial type
// goes to the storage manager's external sort (single_key_sort.cpp); every
// other key to the runs and merge of multi_key_sort.cpp.
//
// Operator message, after the opcode (Valise items, 4-byte big-endian):
//
//   database name                 string
//   input name                    string   input 0's output name
//   output name                   string   the sort's own name
//   n                             int      sort attributes, 1 to kMaxSortAttrs
//   per attribute, n times        AttrRec form (attr_rec.h), then bool: ascending
//   duplicate elimination         bool
//   in place                      bool
//   temporary output              bool
//   predicate, projection,        block of 8 bytes each: allocation
//   operator grant                (MIN 0, MAX 1, HYBRID 2), pages
//
// The grants are all packAdditionalInfo writes: the sort reads and writes no
// stream, so the common part's stream descriptions are left out. Names are
// at most 79 characters.
#pragma once

#include <cstdint>
#include <vector>

#include "btree/lexify.h"
#include "framework/real_operator.h"
#include "session/attr_rec.h"
#include "tarv_rectangle.h"

class MultiKey;

class TarvSort : public RealOperator {
 public:
  // The most sort attributes a message may name.
  static constexpr int32_t kMaxSortAttrs = 64;

  TarvSort() = default;

  // input as the one input (owned), the output relation (the new relation,
  // or the sorted one itself when inPlace), the attributes by name in the
  // input relation, most significant first, each with its direction. 0.
  int initialize(const RealOperator* input, const char_array_t* sortAttrNames,
                 unsigned numSortAttrs, const bool* ascending, bool eliminateDuplicates,
                 const char* outputName, const ProjList& projList, bool inPlace, bool temporary,
                 const OptimizerEstimates& estimates);

  int numOfInputs() const override { return 1; }
  bool requiresOutputToDisk() const override { return true; }
  bool requiresInputOnDisk(int) const override { return true; }
  // The message above up to the temporary flag; the statistics entry gets
  // the code and the output name. 13 without an open database, the
  // catalog's error for an attribute it does not know; nothing then counts.
  int pack(Valise& v) override;
  // The three grants.
  int packAdditionalInfo(Valise& v) override;
  // Reads the message and sorts this disk's part (rules in README.md).
  int start(Valise& v) override;
  tarv_op_t::OpCode myOpCode() const override { return tarv_op_t::SORT; }

  // e4 is the input's estimated pages: minimum floor(sqrt(e4)) + 1, maximum
  // e4 + 1, both at least 3.
  unsigned findMinMem() const override;
  unsigned findMaxMem() const override;
  // Below the maximum the grant is all of offer (HYBRID), else e4 pages
  // (MAX); taken out of offer.
  void useMem(unsigned& offer) override;

  // ---- the single-key sort through the storage manager
  // The storage manager's key type for an attribute type (unknown ids kt_u1).
  static sortorder::keytype adt2KeyType(const AdtInfo::AttrType& type);
  // A copy of input on its volume (t_temporary) whose record headers hold
  // each tuple's key: a spatial value's box (d low then d high coordinates,
  // 32-bit big-endian), a string's index key (at most 40 bytes). universe
  // becomes the box of every key and the origin. 44 for any other type.
  static int putKeyInHeader(const stid_t& input, const AttrRec& attr, stid_t& output,
                            TarvRectangle& universe);
  // input sorted ascending on attr into a new temporary file on its volume,
  // the key in the body at the attribute's offset or in the header; runs of
  // runPages pages (at least 3). With unique, records equal in every byte
  // keep one copy; with destructive the input is destroyed.
  static int sort(stid_t input, stid_t& output, const AttrRec& attr, bool keyInHeader, bool spatial,
                  const TarvRectangle& universe, bool unique, bool destructive, bool headerOnly,
                  unsigned runPages);

  // ---- the multi-key sort of runs over pinned pages
  // input sorted on n attributes, each in its direction, nulls below every
  // value, into a new file on its volume: t_regular when it holds a tuple,
  // t_temporary (and empty) otherwise; with temporaryResult it stays
  // t_temporary (a restart removes it), its pages never forced. pages bounds
  // a run's pinned pages (at least 3 taken). With eliminateDuplicates,
  // tuples equal on every key and in every byte keep one copy. The runs
  // formed go to runsFormed and the tuples and body bytes of the result to
  // written when given.
  struct Written {
    int64_t tuples = 0;
    int64_t bytes = 0;
  };
  static int multiKeySort(stid_t input, stid_t& output, int n, const AttrRec* attrs,
                          const bool* ascending, bool eliminateDuplicates, unsigned pages,
                          unsigned* runsFormed = nullptr, Written* written = nullptr,
                          bool temporaryResult = false);
  // The most keys one run holds for pages pinned pages.
  static unsigned runSizeFor(unsigned pages);
  // The most runs one merge reads for a grant of pages in a pool of
  // poolPages: at least 50, more as the grant and a quarter of the pool
  // allow, so that one merge pass is left for larger inputs.
  static unsigned fanInFor(unsigned pages, unsigned poolPages);

  bool eliminateDuplicates = false;
  bool inPlace = false;
  std::vector<bool> ascending;
  std::vector<char_array_t> sortAttrNames;
};

// Orders count key pointers into non-decreasing MultiKey::compare order
// under ascending. 0, or at once the failed comparison's code (the pointers
// then in some permutation).
int QuickSort_multiKey(MultiKey** keys, int count, const bool* ascending);
