// The fixture of the view tests that need no storage: the catalog's types,
// the calling thread's own error manager, a fake view context and helpers
// that read a stream to its end and mold its rows back into records.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_view_context.h"
#include "in_func_stream.h"
#include "record_fixture.h"
#include "records/view_records.h"
#include "view_rows.h"

class ViewTest : public RecordTest {
 protected:
  static std::vector<Tuple> readAll(FunctionInputStream& s) { return view_testing::readAll(s); }
  template <class R>
  static R as(const Tuple& t) {
    return view_testing::as<R>(t);
  }

  FakeViewContext ctx;
};
