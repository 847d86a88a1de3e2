// Fuzz target: the text of one SQL statement, any bytes, parsed by a fresh
// parser state under the parse lock as the query driver parses it. Whatever
// the text, the parse ends, accepts or refuses it, says why it refused it
// in one bounded line, and leaves a tree within the depth cap that frees
// completely (the sanitizers see what a parse leaks or overruns).
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "aptree.h"
#include "fuzz_util.h"
#include "opt/bop.h"
#include "opt/parser_commands.h"
#include "opt/parser_state.h"

namespace {

// The depth of the tree, walked without recursion.
int depth_of(const Bastnode_t& root) {
  std::vector<std::pair<const Bastnode_t*, int>> work{{&root, 1}};
  int deepest = 0;
  while (!work.empty()) {
    const auto [n, d] = work.back();
    work.pop_back();
    if (d > deepest) deepest = d;
    for (int i = 0; i < n->nargs; ++i) work.push_back({&n->args[i], d + 1});
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  // Definitions outlive statements; each input starts from none, so that
  // IFDEF means the same on every run of it.
  Bifdef_pairs::undef_all();
  const std::string text(reinterpret_cast<const char*>(data), size);
  Bparser_state_t state;
  std::istringstream in(text);
  FUZZ_CHECK(scanAndParse.acquire().is_error() == false);
  state.reset();
  const int rc = state.DoParse(&in);
  scanAndParse.release();

  FUZZ_CHECK(rc == 0 || rc == 1);
  const char* error = state.errstream.text();
  FUZZ_CHECK(std::strlen(error) < Bparser_state_t::err_size);
  if (rc == 1) FUZZ_CHECK(state.errstream.error == 1);
  if (state.errstream.error != 0) {
    FUZZ_CHECK(std::strncmp(error, "Error: line ", 12) == 0);
    FUZZ_CHECK(std::strstr(error, ". Parsing Error: ") != nullptr);
    // The message is one line, whatever the text it quotes held.
    for (const char* c = error; *c != 0; ++c)
      FUZZ_CHECK(static_cast<unsigned char>(*c) >= 0x20 && *c != 0x7f);
  }
  if (rc == 0) {
    const Bop_t* op = state.root.op;
    FUZZ_CHECK(op == Bastnode_t::utility || op == Bastnode_t::special || op == Bastnode_t::update ||
               op == Bastnode_t::query || op == Bastnode_t::empty);
    FUZZ_CHECK(state.root.type == Bastnode_t::k_command);
    FUZZ_CHECK(depth_of(state.root) <= kMaxTreeDepth);
  }
  Bifdef_pairs::undef_all();
  return 0;
}
