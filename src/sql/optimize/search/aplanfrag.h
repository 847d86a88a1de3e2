// The plan hint: a small tree of fragments, each naming at most a relation,
// an operator and an algorithm, read from the text a statement brings with
// it. Physical nodes whose subtree matches part of the hint win every
// pruning contest against nodes that match nothing.
#pragma once

#include <cstdint>
#include <istream>

class Aphynode_t;

class Afragnode_t {
 public:
  static constexpr int name_size = 80;
  // Reads "relation", "operator" and "algorithm" each followed by a name,
  // ignoring every other word, until the stream ends.
  void read(std::istream& in);
  // Every given name agrees with p; a fragment naming a relation the query
  // does not have matches nothing.
  bool match(const Aphynode_t* p) const;

  char relation[name_size] = {};
  char op[name_size] = {};
  char algorithm[name_size] = {};
};

class Aplanfrag_t : public Afragnode_t {
 public:
  // Fragments nest at most this deep; deeper inputs are read and dropped.
  static constexpr int max_depth = 64;

  explicit Aplanfrag_t(const char* text = nullptr);
  ~Aplanfrag_t();
  Aplanfrag_t(const Aplanfrag_t&) = delete;
  Aplanfrag_t& operator=(const Aplanfrag_t&) = delete;

  // One fragment "{ words... [input|leftinput|rightinput {...}] }"; stops at
  // the end of the text, keeping what was read.
  void read(std::istream& in, int depth = 0);
  bool match(const Aphynode_t* p) const;
  // This fragment when it matches p, else the first present input's answer.
  Aplanfrag_t* subtree_match(const Aphynode_t* p);

  int32_t ninputs = 0;
  Aplanfrag_t* input0 = nullptr;
  Aplanfrag_t* input1 = nullptr;
};
