// The plan reader: header and definitions, their replacement, the node
// loop, and the runs of full and simple plans over the session's scheduler.
#include "ascii_plan.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "bpthread.h"
#include "catalog.h"
#include "error.h"
#include "error_table.h"
#include "plan_nodes.h"
#include "plan_read.h"
#include "save_error.h"
#include "schedule/new_scheduler.h"
#include "tarvthread.h"

#define PLAN_CALLED(rc) traceError((rc), __FILE_NAME__, __LINE__)

namespace {

// A read-only stream buffer over text the caller keeps, so that a plan
// given as a string is read in place.
class TextBuf : public std::streambuf {
 public:
  explicit TextBuf(const char* text) {
    char* p = const_cast<char*>(text);  // never written: no put area
    setg(p, p, p + std::strlen(text));
  }
};

bool isNameByte(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The longest run after "$$" that can name a definition: the name with its
// prefix fits a char_array_t.
constexpr int kRefRunMax = kPlanNameMax - 2;

// The length of the rest of a quoted token (after its opening quote, up to
// and with its closing one, from begin) when it lies whole in the
// stream's buffer and holds no reference; 0 when the character way must
// read it.
size_t plainQuotedRest(std::istream& in, char quote, const char*& begin) {
  const char* end = nullptr;
  planBuffered(in, begin, end);
  for (const char* q = begin; q < end;) {
    const char c = *q;
    if (c == '\\') {
      q += 2;
    } else if (c == '$') {
      if (q + 1 >= end || q[1] == '$') return 0;
      ++q;
    } else if (c == quote) {
      if (q + 1 >= end) return 0;  // a doubled quote cannot be told yet
      if (q[1] != quote) return static_cast<size_t>(q + 1 - begin);
      q += 2;
    } else {
      ++q;
    }
  }
  return 0;
}

// The reference whose "$$" was just taken from b: its name read and its
// value written to out. Outside a quoted token (quote 0) the value is one
// token of its own; inside one it is written with that token's escapes
// ('$' as "\044" among them), so the token stays whole and nothing of the
// value is read as a reference again.
int replaceReference(std::streambuf* b, std::ostream& out, const AsciiPlan::define_array_t& defs,
                     int quote) {
  constexpr int kEof = std::char_traits<char>::eof();
  char_array_t name;
  int n = 2;
  name.data[0] = name.data[1] = '$';
  while (isNameByte(b->sgetc())) {
    if (n - 2 == kRefRunMax) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    name.data[n++] = static_cast<char>(b->sbumpc());
  }
  name.data[n] = '\0';
  if (b->sgetc() == kEof) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  char_array_t value;
  if (!defs.get(name, value)) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  if (quote == 0) return writeQuotedString(out, value, false, '"');
  std::ostringstream quoted;
  if (const int rc = writePlanToken(quoted, value, false, static_cast<char>(quote)))
    return PLAN_CALLED(rc);
  std::string text = std::move(quoted).str();
  // A value that is no plain word came back between two quotes: its
  // inside goes into the token.
  if (!text.empty() && text.front() == quote) text = text.substr(1, text.size() - 2);
  out << text;
  return 0;
}

}  // namespace

bool AsciiPlan::define_t::match(const char_array_t& wanted, char_array_t& out) const {
  if (name != wanted) return false;
  out = value;
  return true;
}

int AsciiPlan::define_array_t::add(const char_array_t& name, const char_array_t& value) {
  if (std::strncmp(name.data, Adefine_prefix, 2) != 0)
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  if (count >= 50) return saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
  entries[count].name = name;
  entries[count].value = value;
  ++count;
  if (count > 49) return saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
  return 0;
}

bool AsciiPlan::define_array_t::get(const char_array_t& name, char_array_t& value) const {
  for (int i = 0; i < count; ++i)
    if (entries[i].match(name, value)) return true;
  return false;
}

NewScheduler* AsciiPlan::scheduler() {
  if (given != nullptr) return given;
  bpthread_t* t = bpthread_t::me();
  bpthread_t* p = t != nullptr ? t->as_pthread() : nullptr;
  return p != nullptr ? static_cast<tarvthread_t*>(p)->new_scheduler : nullptr;
}

int AsciiPlan::runAsciiPlan(std::istream& plan, char* result, int length, int simple) {
  NewScheduler* s = scheduler();
  if (s == nullptr) {
    IntError(tarvFAILURE) << "no scheduler to run a plan on this thread "
                          << ELoc(__FILE_NAME__, __LINE__);
    return tarvFAILURE;
  }
  if (const int rc = s->reset()) return PLAN_CALLED(rc);
  if (const int rc = simple != 0 ? scheduleSimpleAsciiPlan(plan) : scheduleAsciiPlan(plan))
    return PLAN_CALLED(rc);
  if (const int rc = s->completeOperatorTree(true)) return PLAN_CALLED(rc);
  if (const int rc = s->executePlan()) return PLAN_CALLED(rc);
  if (result != nullptr && length > 0)
    if (const int rc = s->getResultRelationName(result, length)) return PLAN_CALLED(rc);
  if (const int rc = s->reset()) return PLAN_CALLED(rc);
  return 0;
}

int AsciiPlan::runAsciiPlan(const char* plan, char* result, int length, int simple) {
  TextBuf buf(plan != nullptr ? plan : "");
  std::istream in(&buf);
  if (const int rc = runAsciiPlan(in, result, length, simple)) return PLAN_CALLED(rc);
  return 0;
}

int AsciiPlan::runSimpleAsciiPlan(const char* plan) {
  char result[kPlanTokenSize];
  if (const int rc = runAsciiPlan(plan, result, sizeof result, 1)) return PLAN_CALLED(rc);
  return 0;
}

int AsciiPlan::runSimpleAsciiPlan(std::istream& plan) {
  char result[kPlanTokenSize];
  if (const int rc = runAsciiPlan(plan, result, sizeof result, 1)) return PLAN_CALLED(rc);
  return 0;
}

int AsciiPlan::scheduleSimpleAsciiPlan(std::istream& plan) {
  int end = 0;
  if (const int rc = processOneNode(plan, end)) return PLAN_CALLED(rc);
  return 0;
}

int AsciiPlan::scheduleAsciiPlan(std::istream& plan) {
  define_array_t defs;
  if (const int rc = processPlanHeader(plan, defs)) return PLAN_CALLED(rc);
  skipPlanSpace(plan);
  plan.clear(plan.rdstate() & ~std::ios::failbit);  // a header that ends the text
  std::ostringstream replaced;
  if (const int rc = replaceDefines(plan, replaced, defs)) return PLAN_CALLED(rc);
  const std::string body = std::move(replaced).str();
  if (std::getenv("PRINT_PLAN") != nullptr)
    std::cout << "The plan is:\n" << body << '\n' << std::flush;
  TextBuf buf(body.c_str());
  std::istream nodes(&buf);
  for (int end = 0; end == 0;)
    if (const int rc = processOneNode(nodes, end)) return PLAN_CALLED(rc);
  return 0;
}

int AsciiPlan::processPlanHeader(std::istream& plan, define_array_t& defs) {
  for (int end = 0; end == 0;)
    if (const int rc = processOneHeaderNode(plan, defs, end)) return PLAN_CALLED(rc);
  return 0;
}

int AsciiPlan::processOneHeaderNode(std::istream& plan, define_array_t& defs, int& endOfHeader) {
  endOfHeader = 0;
  char_array_t word;
  if (const int rc = readPlanWord(plan, word)) return PLAN_CALLED(rc);
  int rc = 0;
  if (std::strcmp(word, "CREATETMPFILE") == 0) {
    rc = createTmpFile(plan, defs);
  } else if (std::strcmp(word, "CREATETMPSTORE") == 0) {
    rc = createTmpStore(plan, defs);
  } else if (std::strcmp(word, "DEFINE") == 0) {
    rc = define(plan, defs);
  } else if (std::strcmp(word, end_of_header) == 0 || std::strcmp(word, empty_header) == 0) {
    endOfHeader = 1;
  } else {
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  }
  return rc != 0 ? PLAN_CALLED(rc) : 0;
}

namespace {

// A fresh name from the session's catalog for a header entry.
int tmpName(char_array_t& value) {
  bpthread_t* t = bpthread_t::me();
  Catalog* cat = t != nullptr && t->cd != nullptr ? t->cd->catObj : nullptr;
  if (cat == nullptr) return saveError(tarvDB_NOT_OPEN, __FILE_NAME__, __LINE__);
  if (const int rc = cat->getTmpFileName(value.data, kPlanTokenSize)) return PLAN_CALLED(rc);
  value.data[kPlanNameMax] = '\0';
  return 0;
}

}  // namespace

int AsciiPlan::createTmpFile(std::istream& plan, define_array_t& defs) {
  char_array_t name, value;
  if (const int rc = readPlanName(plan, name)) return PLAN_CALLED(rc);
  if (const int rc = tmpName(value)) return PLAN_CALLED(rc);
  if (const int rc = defs.add(name, value)) return PLAN_CALLED(rc);
  return 0;
}

int AsciiPlan::createTmpStore(std::istream& plan, define_array_t& defs) {
  // Store names come from the same generator as relation names.
  if (const int rc = createTmpFile(plan, defs)) return PLAN_CALLED(rc);
  return 0;
}

int AsciiPlan::define(std::istream& plan, define_array_t& defs) {
  char_array_t name;
  if (const int rc = readPlanName(plan, name)) return PLAN_CALLED(rc);
  skipPlanSpace(plan);
  if (!plan.good() || plan.peek() != '\'')
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  std::string value;
  if (const int rc = readQuotedString(plan, value, '\'')) return PLAN_CALLED(rc);
  if (plan.fail()) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  if (value.size() > static_cast<size_t>(kPlanNameMax) || value.find('\0') != std::string::npos)
    return saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
  char_array_t v;
  v = value.c_str();
  if (const int rc = defs.add(name, v)) return PLAN_CALLED(rc);
  return 0;
}

int AsciiPlan::replaceDefines(std::istream& in, std::ostream& out, const define_array_t& defs) {
  std::streambuf* b = in.rdbuf();
  if (b == nullptr) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  constexpr int kEof = std::char_traits<char>::eof();
  bool tokenStart = true;  // the next byte would begin a token
  for (;;) {
    // The bytes that need no look, copied as one run from the buffer.
    const char* run = nullptr;
    const char* end = nullptr;
    planBuffered(in, run, end);
    const char* p = run;
    for (; p < end; ++p) {
      const char c = *p;
      if (c == '$' || (tokenStart && (c == '"' || c == '\''))) break;
      tokenStart = isSpace(c);
    }
    if (p != run) {
      out.write(run, p - run);
      takePlanBytes(in, static_cast<size_t>(p - run));
      if (p == end) continue;
    }
    int c = b->sbumpc();
    if (c == kEof) break;
    if (tokenStart && (c == '"' || c == '\'')) {
      // A quoted token goes out as written up to its closing quote (a
      // doubled quote and a backslash's next byte stay inside), its
      // references replaced. A writer's own "$" inside quotes is "\044".
      const int quote = c;
      out.put(static_cast<char>(c));
      // The usual token lies whole in the buffer and holds no reference:
      // it goes out in one write.
      const char* rest = nullptr;
      if (const size_t whole = plainQuotedRest(in, static_cast<char>(quote), rest)) {
        out.write(rest, static_cast<std::streamsize>(whole));
        takePlanBytes(in, whole);
        tokenStart = false;
        continue;
      }
      for (;;) {
        c = b->sbumpc();
        if (c == kEof) return 0;  // unclosed: the token reader refuses it
        if (c == '$' && b->sgetc() == '$') {
          b->sbumpc();
          if (const int rc = replaceReference(b, out, defs, quote)) return PLAN_CALLED(rc);
          continue;
        }
        out.put(static_cast<char>(c));
        if (c == '\\') {
          if ((c = b->sbumpc()) == kEof) return 0;
          out.put(static_cast<char>(c));
        } else if (c == quote) {
          if (b->sgetc() != quote) break;
          out.put(static_cast<char>(b->sbumpc()));
        }
      }
      tokenStart = false;
      continue;
    }
    tokenStart = isSpace(c);
    if (c != '$') {
      out.put(static_cast<char>(c));
      continue;
    }
    int next = b->sbumpc();
    if (next == kEof) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    if (next != '$') {
      out.put('$');
      out.put(static_cast<char>(next));
      tokenStart = isSpace(next);
      continue;
    }
    if (const int rc = replaceReference(b, out, defs, 0)) return PLAN_CALLED(rc);
  }
  return 0;
}

int AsciiPlan::processOneNode(std::istream& plan, int& endOfPlan) {
  endOfPlan = 0;
  char_array_t word;
  if (const int rc = readPlanWord(plan, word)) return PLAN_CALLED(rc);
  VOpCode code{};
  VirtualOperator* node = nullptr;
  if (const int rc = find(word, code, node)) return PLAN_CALLED(rc);
  if (code == plan_keywords::OPTIONAL) {
    skipToEndOfLine(plan);
    return 0;
  }
  if (code == plan_keywords::END_OF_PLAN) {
    endOfPlan = 1;
    return 0;
  }
  NewScheduler* s = scheduler();
  const int rc =
      s != nullptr ? s->addAnOperator(node, plan) : saveError(tarvFAILURE, __FILE_NAME__, __LINE__);
  delete node;
  return rc != 0 ? PLAN_CALLED(rc) : 0;
}

int AsciiPlan::find(char_array_t& word, VOpCode& code, VirtualOperator*& node) {
  node = nullptr;
  const int32_t c = plan_keywords::lookup(word);
  if (c < 0) {
    std::cerr << "UNKNOWN OPERATOR: " << word.data << '\n';
    return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  }
  code = static_cast<VOpCode>(c);
  if (code == plan_keywords::OPTIONAL || code == plan_keywords::END_OF_PLAN) return 0;
  node = makePlanNode(code);
  if (node == nullptr) {
    IntError(tarvNOT_IMPLEMENTED) << "the plan node " << word.data << " is not supported yet "
                                  << ELoc(__FILE_NAME__, __LINE__);
    return tarvNOT_IMPLEMENTED;
  }
  return 0;
}

void AsciiPlan::skipToEndOfLine(std::istream& plan) {
  std::streambuf* b = plan.rdbuf();
  if (b == nullptr) return;
  for (int c = b->sbumpc(); c != std::char_traits<char>::eof() && c != '\n'; c = b->sbumpc()) {
  }
}
