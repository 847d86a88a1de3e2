// Reading a plan hint and matching its fragments against physical nodes.
// The hint is outside input: words are cut to the fields, nesting is
// capped, and reading stops at the end of the text.
#include "sql/optimize/search/aplanfrag.h"

#include <cctype>
#include <cstring>
#include <new>
#include <sstream>
#include <string>

#include "kel_check.h"
#include "sql/optimize/aquery.h"
#include "sql/optimize/search/anode.h"

namespace {

// A word of at most 1030 characters; the rest of a longer one is skipped.
std::string word(std::istream& in) {
  std::string w;
  in >> std::ws;
  for (int c = in.peek(); c != EOF && !std::isspace(c); c = in.peek()) {
    in.get();
    if (w.size() < 1030) w.push_back(static_cast<char>(c));
  }
  return w;
}

void set_name(char* field, const std::string& w) {
  const size_t n = std::min(w.size(), static_cast<size_t>(Afragnode_t::name_size - 1));
  std::memcpy(field, w.data(), n);
  field[n] = '\0';
}

bool is_input_word(const std::string& w) {
  const std::string head = w.substr(0, 4);
  return head == "inpu" || head == "left" || head == "righ";
}

void skip_fragment(std::istream& in) {
  in >> std::ws;
  if (in.get() == EOF) return;
  for (int open = 1; open > 0;) {
    const std::string w = word(in);
    if (w.empty()) return;
    if (is_input_word(w)) {
      ++open;
      in >> std::ws;
      in.get();
    } else if (w == "}") {
      --open;
    }
  }
}

}  // namespace

void Afragnode_t::read(std::istream& in) {
  for (;;) {
    const std::string w = word(in);
    if (w.empty()) return;
    char* field = w == "relation"    ? relation
                  : w == "operator"  ? op
                  : w == "algorithm" ? algorithm
                                     : nullptr;
    if (field != nullptr) set_name(field, word(in));
  }
}

bool Afragnode_t::match(const Aphynode_t* p) const {
  if (relation[0] != '\0') {
    const Aquery_t* q = Aquery_t::current();
    Arel_t* r = q != nullptr ? q->rel(relation) : nullptr;
    if (r == nullptr || !p->lognode->logprop->rels.HasElement(r)) return false;
  }
  if (op[0] != '\0' && std::strcmp(op, p->lognode->op->GetName()) != 0) return false;
  return algorithm[0] == '\0' || std::strcmp(algorithm, p->algo->GetName()) == 0;
}

Aplanfrag_t::Aplanfrag_t(const char* text) {
  if (text == nullptr) return;
  std::istringstream in(text);
  read(in);
}

Aplanfrag_t::~Aplanfrag_t() {
  delete input0;
  delete input1;
}

void Aplanfrag_t::read(std::istream& in, int depth) {
  in >> std::ws;
  if (in.get() == EOF) return;  // the opening brace, unchecked
  std::string names;
  const auto sub = [&](Aplanfrag_t*& slot) {
    // Past the cap the fragment is skipped without recursion, keeping the
    // text in step: the input stays unset and matches every physical node.
    if (depth + 1 >= max_depth) return skip_fragment(in);
    auto* f = new (std::nothrow) Aplanfrag_t();
    ACHECK(f != nullptr);
    f->read(in, depth + 1);
    delete slot;
    slot = f;
  };
  for (;;) {
    const std::string w = word(in);
    if (w.empty()) break;  // the text ended inside the fragment
    const std::string head = w.substr(0, 4);
    if (head == "inpu") {
      ninputs = 1;
      sub(input0);
    } else if (head == "left") {
      ninputs = 2;
      sub(input0);
    } else if (head == "righ") {
      ninputs = 2;
      sub(input1);
    } else if (w == "}") {
      break;
    } else {
      names += ' ';
      names += w;
    }
  }
  std::istringstream text(names);
  Afragnode_t::read(text);
}

bool Aplanfrag_t::match(const Aphynode_t* p) const {
  if (!Afragnode_t::match(p) || p->algo->Arity() < ninputs) return false;
  for (int i = 0; i < ninputs; ++i) {
    const Aplanfrag_t* f = i == 0 ? input0 : input1;
    if (f != nullptr && !f->match(p->inputs[i])) return false;
  }
  return true;
}

Aplanfrag_t* Aplanfrag_t::subtree_match(const Aphynode_t* p) {
  if (match(p)) return this;
  if (input0 != nullptr) return input0->subtree_match(p);
  if (input1 != nullptr) return input1->subtree_match(p);
  return nullptr;
}
