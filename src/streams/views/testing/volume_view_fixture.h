// The fixture of the tests of the per-disk views against the running storage
// manager: a scratch volume (and, where a test needs one, a larger one of
// its own), a server thread of node 5 and disk 2 serving a chosen volume
// inside a transaction aborted at its end, a context that allows or refuses
// write-back, and helpers that read a view and the device's bytes.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "array_types.h"
#include "bpthread.h"
#include "in_func_stream.h"
#include "interface/sm.h"
#include "local.h"
#include "stream_fixture.h"
#include "view_context.h"
#include "view_rows.h"
#include "volume/io.h"

namespace view_testing {

// The process's context, with the write-back permission set by the test.
class RepairContext : public ProcessViewContext {
 public:
  bool mayRepairVolumes() override { return allowed; }
  bool allowed = true;
};

class VolumeViewTest : public stream_testing::StreamTest {
 protected:
  static constexpr uint16_t kNode = 5;
  static constexpr uint16_t kDisk = 2;

  void SetUp() override {
    useArrayTypes();
    StreamTest::SetUp();
    runtime.node_id = 3;
    Local = &runtime;
  }
  void TearDown() override {
    Local = nullptr;
    StreamTest::TearDown();
  }

  // Runs body on a server thread of node kNode and disk kDisk serving vol,
  // inside a transaction aborted when it returns.
  void onDisk(vid_t vol, const std::function<void()>& body) {
    inXct([&] {
      bpthread_t* me = bpthread_t::me();
      me->volId = vol;
      me->nodeId = kNode;
      me->diskId = kDisk;
      body();
    });
  }
  void onDisk(const std::function<void()>& body) { onDisk(env.vid, body); }

  // Every row of the named view through the repair context.
  std::vector<Tuple> view(const char* name) {
    FunctionInputStream s(repair);
    EXPECT_EQ(s.open(name), 0) << name << errors();
    return readAll(s);
  }
  template <class R>
  static R as(const Tuple& t) {
    return view_testing::as<R>(t);
  }
  // A copy of row as record R changed by edit.
  template <class R, class F>
  static Tuple edited(const Tuple& row, F edit) {
    R r = as<R>(row);
    edit(r);
    Tuple out;
    EXPECT_EQ(r.CreateTuple(out), 0);
    return out;
  }
  // Patches the view with the rows through the repair context.
  int patch(const char* name, Tuple& oldRow, Tuple& newRow) {
    FunctionInputStream s(repair);
    EXPECT_EQ(s.open(name), 0) << name << errors();
    return s.patch(oldRow, newRow);
  }

  // The first n bytes of a file.
  static std::string bytesOf(const std::string& path, size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::string b(n, '\0');
    in.read(b.data(), static_cast<std::streamsize>(n));
    b.resize(static_cast<size_t>(in.gcount()));
    return b;
  }

  // A second device of kb KB with a volume on it, mounted; its number.
  vid_t bigVolume(const char* name, int64_t kb) {
    vid_t vid;
    env.run([&] {
      const std::string dev = env.path(name);
      SM_EXPECT_OK(os_m::format_dev(dev.c_str(), kb, true));
      uint32_t count = 0;
      devid_t id;
      SM_EXPECT_OK(os_m::mount_dev(dev.c_str(), count, id));
      const lvid_t lvid(0x7f000002, 9);
      SM_EXPECT_OK(os_m::create_vol(dev.c_str(), lvid, kb));
      vid = io_m::get_vid(lvid);
    });
    return vid;
  }

  local_t runtime;
  RepairContext repair;
};

}  // namespace view_testing
