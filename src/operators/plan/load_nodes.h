// The relation creation and load nodes, none with inputs: CREATERELATION
// ("name TEMPORARY yes|no n (attr length type ISNOTNULL yes|no)^n DEVICE
// yes|no [device]") enters a relation and builds the CreateExtent that
// makes its stores, on the named virtual device when one is given;
// SETLOADDIR ("dir") sets the session's load directory; LOADFILE ("name n
// file^n") builds the LoadFile that fills a relation from data files.
#pragma once

#include <vector>

#include "attr_rec.h"
#include "schedule/virtual_operator.h"

class VirtualCreateExtent : public VirtualOperator {
 public:
  void reset() override;
  // The descriptions grow as the text gives them: a count the text does
  // not back allocates nothing. A negative count is 23.
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  std::vector<AttrDesc> attrs;
  bool onDevice = false;
  char_array_t deviceName;
};

class VirtualSetLoadDir : public VirtualOperator {
 public:
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  // For the administrator "_SYSTEM" only (70 otherwise): data files are
  // the server's, beneath its data root. The directory is a folder inside
  // that root: an absolute name or a ".." component is refused (71). The
  // empty text leaves the session without one.
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  char_array_t loadDir;
};

class VirtualLoadFile : public VirtualOperator {
 public:
  void reset() override;
  // A negative count is 23; names grow as the text gives them.
  int initialize(std::istream& plan, int count, RealOperator** inputs) override;
  int replaceOperator(RealOperator*& first, RealOperator*& last,
                      Alist_t<char_array_t>& names) override;
  int numInputs() override { return 0; }

  std::vector<char_array_t> files;
};
