// Fuzz target: the text of one SQL statement, any bytes, parsed by a fresh
// parser state under the parse lock as the query driver parses it, then
// checked on a session thread over the checker's fixture catalog. Whatever
// the text, the parse ends, accepts or refuses it, says why it refused it
// in one bounded line, and leaves a tree within the depth cap; the check of
// an accepted tree passes or fails with one "Error: line" message as the
// typecheck error, leaves a tree within the cap, and the tree frees
// completely (the sanitizers see what a parse or a check leaks or overruns).
#include <cstring>
#include <sstream>
#include <string>

#include "aptree.h"
#include "sql/check/testing/check_fixture.h"
#include "check_world.h"
#include "error_manager.h"
#include "sql/catalog/testing/fixture_catalog.h"
#include "fuzz_util.h"
#include "sql/parse/bop.h"
#include "sql/check/btypechk.h"
#include "sql/parse/parser_commands.h"
#include "sql/parse/parser_state.h"
#include "spatial_types.h"
#include "standard_types.h"

namespace {

// Checks the accepted tree of state on a session thread.
void check(Bparser_state_t& state) {
  static CheckWorld* world = new CheckWorld;
  int rc = -1;
  session_testing::run_session(world->desc,
                               [&](tarvthread_t&) { rc = Btypecheck_statement(state); });
  const char* error = state.errstream.text();
  FUZZ_CHECK(rc == 0 || rc == tarvQ_TYPECHK_ERROR);
  FUZZ_CHECK((rc == 0) == (state.errstream.error == 0));
  if (rc != 0) FUZZ_CHECK(std::strncmp(error, "Error: line ", 12) == 0);
  FUZZ_CHECK(std::strlen(error) < Bparser_state_t::err_size);
  if (rc == 0) FUZZ_CHECK(Btree_depth(state.root) <= kMaxTreeDepth);
  world->em.Reset();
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
    FUZZ_CHECK(Btree_depth(state.root) <= kMaxTreeDepth);
    check(state);
  }
  Bifdef_pairs::undef_all();
  return 0;
}
