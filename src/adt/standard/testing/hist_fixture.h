// The HIST tests: the standard fixture with the histogram's draws scripted
// (a constant, or the foundation's generator from a fixed seed), and helpers
// to fill, write and read histograms.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "hist_adt.h"
#include "standard_fixture.h"
#include "w_random.h"

class HistTest : public StandardTest {
 protected:
  void SetUp() override {
    StandardTest::SetUp();
    draws = 0;
    constant = 0;
    random_generator::generator.srand(12345);
  }
  void TearDown() override {
    hist_random::setSource(nullptr);
    StandardTest::TearDown();
  }

 public:
  // Every draw answers `constant`; `draws` counts them.
  static inline int32_t constant = 0;
  static inline uint64_t draws = 0;
  static void drawConstant(int32_t c) {
    constant = c;
    hist_random::setSource([] {
      ++draws;
      return constant;
    });
  }
  // The foundation's generator, counting its draws.
  static void drawCounted() {
    hist_random::setSource([] {
      ++draws;
      return random_generator::generator.lrand();
    });
  }

  static void offer(HistAdt& h, const std::vector<int>& values) {
    for (int v : values) ASSERT_EQ(h.addSample(&v), 0);
  }
  static std::vector<int> valuesOf(const HistAdt& h) {
    std::vector<int> out;
    for (const HistCollection& s : h.sampleList()) out.push_back(s.value);
    return out;
  }
  static std::string text(HistAdt& h,
                          const AsciiStream::DelimiterScheme* scheme = &AsciiStream::tarv_string) {
    std::ostringstream out;
    AsciiWriter w;
    w.attach(out, scheme);
    EXPECT_EQ(h.adtMemToAscii(w), 0);
    w.close();
    return out.str();
  }
  static int readText(HistAdt& h, const std::string& t,
                      const AsciiStream::DelimiterScheme* scheme = &AsciiStream::tarv_string) {
    AsciiReader r(t.c_str());
    r.set_delimiter_scheme(scheme);
    const int rc = h.adtAsciiToMem(r);
    r.clear_error();
    return rc;
  }
  static std::string stored(HistAdt& h) {
    EXPECT_EQ(h.memToDb(), 0);
    return std::string(h.data(), h.size());
  }
};
