// AsciiPlan: the reader of plan text. A full plan is a header of
// definitions, a body of nodes in postfix order with its definition
// references replaced, and END_OF_PLAN; a simple plan is one node. Each
// node keyword makes a plan node that the session's scheduler drives
// (reads its body, expands it); the reader then completes and runs the
// operator tree and hands back the result relation's name. Plan text comes
// from outside (EXECUTE PLAN, clients' fetches): every token is bounded and
// checked, and bad text is internal error 23 or 22, never a cut name.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

#include "plan_keywords.h"
#include "plan_token.h"

class NewScheduler;
class VirtualOperator;

class AsciiPlan {
 public:
  using VOpCode = plan_keywords::VOpCode;

  struct define_t {
    char_array_t name;
    char_array_t value;
    // True, with the value copied out, when the entry is named name.
    bool match(const char_array_t& wanted, char_array_t& out) const;
  };
  struct define_array_t {
    define_t entries[50];
    int32_t count = 0;
    // 23 for a name without "$$"; 22 when the plan holds more than 49
    // definitions (the 50th is stored, then refused).
    int add(const char_array_t& name, const char_array_t& value);
    // The first entry named name, in order of addition.
    bool get(const char_array_t& name, char_array_t& value) const;
  };

  static constexpr const char* end_of_header = "END_OF_HEADER";
  static constexpr const char* empty_header = "EMPTY_HEADER";
  static constexpr const char* end_of_plan = "END_OF_PLAN";
  static constexpr const char* Adefine_prefix = "$$";

  // The scheduler of the calling session thread, or the one given (tests,
  // sub-plans with a scheduler of their own).
  AsciiPlan() = default;
  explicit AsciiPlan(NewScheduler* scheduler) : given(scheduler) {}

  // Reads and runs one plan (simple when simple is nonzero); the result
  // relation's name goes to result (at most length characters, as strncpy
  // copies them) when result is not null and length positive. 0 or the
  // failure with a trace; the scheduler is reset before (and after a
  // success).
  int runAsciiPlan(std::istream& plan, char* result, int length, int simple);
  int runAsciiPlan(const char* plan, char* result, int length, int simple);
  int runSimpleAsciiPlan(const char* plan);
  int runSimpleAsciiPlan(std::istream& plan);

  // Read a plan and hand its nodes to the scheduler without running it.
  int scheduleAsciiPlan(std::istream& plan);
  int scheduleSimpleAsciiPlan(std::istream& plan);

  int processPlanHeader(std::istream& plan, define_array_t& defs);
  // One header entry; endOfHeader 1 at END_OF_HEADER or EMPTY_HEADER.
  int processOneHeaderNode(std::istream& plan, define_array_t& defs, int& endOfHeader);
  int createTmpFile(std::istream& plan, define_array_t& defs);
  int createTmpStore(std::istream& plan, define_array_t& defs);
  int define(std::istream& plan, define_array_t& defs);

  // Copies in to its end into out with every "$$name" replaced by its
  // value: outside quoted tokens a plain word bare, anything else in
  // double quotes; inside a quoted token (a literal naming a temporary
  // store) a plain word bare, anything else with the token's escapes, so
  // that the token reads back with the value in its place. 23 for an
  // undefined name, a name longer than a definition's can be, or text that
  // ends inside a reference.
  static int replaceDefines(std::istream& in, std::ostream& out, const define_array_t& defs);

  // One node keyword: OPTIONAL skips its line, END_OF_PLAN sets
  // endOfPlan, any other keyword's node goes to the scheduler and is
  // deleted after.
  int processOneNode(std::istream& plan, int& endOfPlan);

  // The code of word and a new, empty node of its class (null for OPTIONAL
  // and END_OF_PLAN), which the caller owns. An unknown word is written
  // after "UNKNOWN OPERATOR: " on the standard error stream and is 23; a
  // keyword whose node this server does not build is 5.
  static int find(char_array_t& word, VOpCode& code, VirtualOperator*& node);
  // Past the next newline, or to the end of the text.
  static void skipToEndOfLine(std::istream& plan);

 private:
  NewScheduler* scheduler();

  NewScheduler* given = nullptr;
};
