// Fuzz target: the text value reader over load-file and string-form text.
// The first byte picks the scheme and the order of the reading operations,
// the rest is the text. Two readers run the same operations side by side,
// one scanning a text in place and one taking a caller's stream a byte at a
// time: they must agree on every result, value and line count. Strings read
// (without a NUL) are written back and must read again to themselves; so
// must decimals, reals and 64-bit integers.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "ascii_reader.h"
#include "ascii_writer.h"
#include "dec128.h"
#include "error_manager.h"
#include "fuzz_util.h"

namespace {

struct error_manager {
  error_manager() { BaseErrorManager::SetCurrent(&em); }
  ServerErrorManager em;
};

constexpr int kOps = 18;
constexpr int kMaxSteps = 400;

// One operation's outcome, compared between the two readers.
struct outcome {
  int rc = 0;
  long long i = 0;
  double d = 0;
  std::string s;
  Dec128 dec{};

  bool operator==(const outcome& o) const {
    // Reals bit for bit: the signs of zeros and NaNs count.
    return rc == o.rc && i == o.i && std::bit_cast<uint64_t>(d) == std::bit_cast<uint64_t>(o.d) &&
           s == o.s && dec.getPrecision() == o.dec.getPrecision() &&
           dec.getScale() == o.dec.getScale() && dec.doCompare(o.dec) == 0;
  }
};

std::string written_string(const std::string& s) {
  std::ostringstream o;
  AsciiWriter w;
  w.attach(o, &AsciiStream::tarv_loadfiles);
  w.write_string(s.c_str());
  return o.str();
}

outcome run(AsciiReader& r, int op) {
  outcome out;
  switch (op) {
    case 0: out.i = r.get_char(); break;
    case 1: out.i = r.peek_char(); break;
    case 2: out.rc = r.skip_spaces(); break;
    case 3: out.rc = r.read_bigint(out.i, AsciiStream::none, false); break;
    case 4: {
      int v = 0;
      out.rc = r.read_integer(v, AsciiStream::comma, false);
      out.i = v;
      break;
    }
    case 5: {
      unsigned v = 0;
      out.rc = r.read_uinteger(v, AsciiStream::newline, false);
      out.i = v;
      break;
    }
    case 6: out.rc = r.read_decimal(out.dec, AsciiStream::none, false, false); break;
    case 7:
      out.dec = Dec128(10, 3);
      out.rc = r.read_decimal(out.dec, AsciiStream::semicolon, false, true);
      break;
    case 8: out.rc = r.read_real(out.d, AsciiStream::none, false); break;
    case 9: out.rc = r.read_real(out.d, AsciiStream::angles, false); break;
    case 10: {
      bool b = false;
      out.rc = r.read_boolean(b);
      out.i = b;
      break;
    }
    case 11: out.i = r.had_NULL(); break;
    case 12: {
      char* text = nullptr;
      int len = 0;
      out.rc = r.allocate_and_read_string(text, len);
      if (out.rc == 0) {
        FUZZ_CHECK(len >= 0 && text[len] == '\0');
        out.s.assign(text, len);
        delete[] text;
      }
      break;
    }
    case 13: {
      char buf[8];
      out.rc = r.read_delimited_chunk(buf, sizeof buf, AsciiStream::angles, true);
      if (out.rc == 0) out.s = buf;
      break;
    }
    case 14: out.rc = r.read_attr_separator(); break;
    case 15: out.rc = r.read_close_tuple_delimiter(); break;
    case 16: out.rc = r.read_list_separator(); break;
    default: {
      int x = 0, y = 0;
      out.rc = r.read_integer_pair(x, y, AsciiStream::space, r.close_list_delimiter(), false);
      out.i = (static_cast<long long>(x) << 32) ^ static_cast<unsigned>(y);
      break;
    }
  }
  r.clear_error();
  return out;
}

// What was read, written back and read again, gives itself.
void check_round_trip(int op, const outcome& o) {
  if (o.rc != 0) return;
  if (op == 12) {
    // The writer takes texts up to their NUL; a string holding one is cut.
    if (o.s.find('\0') != std::string::npos) return;
    const std::string text = written_string(o.s);
    AsciiReader again(text.c_str());
    again.set_delimiter_scheme(&AsciiStream::tarv_loadfiles);
    char* back = nullptr;
    int len = 0;
    FUZZ_CHECK(again.allocate_and_read_string(back, len) == 0);
    FUZZ_CHECK(std::string(back, len) == o.s);
    delete[] back;
  } else if (op == 8 || op == 9) {
    // Every real read, subnormals, infinities and NaNs among them, is
    // written as a text that reads back to the same bits.
    std::ostringstream text;
    AsciiWriter w(text);
    w.write_real(o.d);
    w.close();
    const std::string t = text.str();
    AsciiReader again(t.c_str());
    double v = 0;
    FUZZ_CHECK(again.read_real(v, AsciiStream::none, false) == 0);
    FUZZ_CHECK(std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(o.d));
    FUZZ_CHECK(again.get_char() == -1);
  } else if (op == 3 || op == 6) {
    std::ostringstream text;
    AsciiWriter w(text);
    if (op == 3)
      w.write_bigint(o.i);
    else
      w.write_decimal(o.dec);
    w.close();
    const std::string t = text.str();
    AsciiReader again(t.c_str());
    if (op == 3) {
      long long v = 0;
      FUZZ_CHECK(again.read_bigint(v, AsciiStream::none, false) == 0 && v == o.i);
    } else {
      Dec128 v;
      FUZZ_CHECK(again.read_decimal(v, AsciiStream::none, false, false) == 0 && v.doCompare(o.dec) == 0);
    }
    FUZZ_CHECK(again.get_char() == -1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static error_manager ems;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  // A text in memory ends at its first NUL; the stream is given the same.
  const char* body = reinterpret_cast<const char*>(data + 1);
  const std::string text(body, strnlen(body, size - 1));
  static const AsciiStream::DelimiterScheme* schemes[] = {
      &AsciiStream::tarv_loadfiles, &AsciiStream::tarv_string, &AsciiStream::tarv_embedded_string};
  const auto* scheme = schemes[(mode & 3) % 3];
  const int stride = 1 + 2 * ((mode >> 2) % 9);  // odd, so every operation comes up
  {
    AsciiReader inPlace(text.c_str());
    std::istringstream stream(text);
    AsciiReader byByte(stream);
    inPlace.set_delimiter_scheme(scheme);
    byByte.set_delimiter_scheme(scheme);
    int op = mode % kOps;
    for (int step = 0; step < kMaxSteps && inPlace.peek_char() >= 0; ++step) {
      const outcome a = run(inPlace, op);
      const outcome b = run(byByte, op);
      FUZZ_CHECK(a == b);
      FUZZ_CHECK(inPlace.line_number() == byByte.line_number());
      FUZZ_CHECK(inPlace.line_number() >= 0);
      check_round_trip(op, a);
      op = (op + stride) % kOps;
    }
    FUZZ_CHECK(byByte.peek_char() == inPlace.peek_char());
  }
  ems.em.Reset();
  return 0;
}
