// Fuzz target: whole plan texts as EXECUTE PLAN brings them, read by the
// plan reader over a scheduler of its own and no catalog: the header and
// its definitions, the replacement of references and the node loop. Every
// refusal is an error code, and the scheduler is always left resettable.
#include <sstream>
#include <string>

#include "ascii_plan.h"
#include "error_manager.h"
#include "error_table.h"
#include "fuzz_util.h"
#include "schedule/new_scheduler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  static ServerErrorManager em;
  BaseErrorManager::SetCurrent(&em);
  em.Reset();
  const std::string text(reinterpret_cast<const char*>(data), size);
  NewScheduler s;
  AsciiPlan reader(&s);
  {
    std::istringstream in(text);
    const int rc = (size > 0 && (data[0] & 1)) ? reader.scheduleSimpleAsciiPlan(in)
                                               : reader.scheduleAsciiPlan(in);
    FUZZ_CHECK(rc >= 0 && rc < 200);
    FUZZ_CHECK(s.pending.Length() <= static_cast<int>(size));
  }
  {
    // The replacement alone, over the definitions a header left.
    std::istringstream in(text);
    AsciiPlan::define_array_t defs;
    if (reader.processPlanHeader(in, defs) == 0) {
      FUZZ_CHECK(defs.count <= 49);
      std::ostringstream out;
      (void)AsciiPlan::replaceDefines(in, out, defs);
    }
    FUZZ_CHECK(defs.count <= 50);
  }
  FUZZ_CHECK(s.reset() == 0);
  FUZZ_CHECK(s.pending.Length() == 0);
  em.Reset();
  return 0;
}
