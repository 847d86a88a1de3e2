// The plan tokenizer and the name buffer. Words and white space are scanned
// in place in the stream buffer's get area, the stream's state checked once
// per token: plan texts are read a token at a time and must not cost more
// than the standard word extractor.
#include "plan_token.h"

#include <climits>
#include <cstring>
#include <streambuf>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "quoted_decode.h"
#include "save_error.h"

namespace {

using quoted_detail::kEnd;

// White space as the C library classifies it in the POSIX locale.
bool space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Keeps the first kPlanNameMax bytes of a quoted text and drops the rest,
// remembering whether anything was dropped.
class token_sink {
 public:
  explicit token_sink(char* t) : token(t) {}
  void put(char c) {
    if (n < kPlanNameMax)
      token[n++] = c;
    else
      dropped = true;
  }
  void end() { token[n] = '\0'; }
  bool cut() const { return dropped; }

 private:
  char* token;
  int n = 0;
  bool dropped = false;
};

int corrupt_plan(char* token, int line) {
  token[0] = '\0';
  return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, line);
}

// Words and white space are scanned in place in the get area, not a
// character per call.
using plan_token_detail::get_area;

// What std::istream::sentry(in, true) does, without its cost per token:
// the tied stream flushed, and a stream that is not good failed.
bool usable(std::istream& in) {
  if (in.good() && in.tie() != nullptr) in.tie()->flush();
  if (in.good()) return true;
  in.setstate(std::ios_base::failbit);
  return false;
}

// Skips white space; the next character (not taken), or kEnd.
int skip_space(std::streambuf* buf) {
  for (;;) {
    char* p = get_area::cur(buf);
    char* const e = get_area::end(buf);
    // At most INT_MAX at a time: gbump takes an int.
    char* const stop = e - p > INT_MAX ? p + INT_MAX : e;
    char* q = p;
    while (q < stop && space(static_cast<unsigned char>(*q))) ++q;
    if (q != p) get_area::skip(buf, q - p);
    if (q < e) return static_cast<unsigned char>(*q);
    // The area is used up (or the buffer keeps none): refill.
    const int c = buf->sgetc();
    if (c == kEnd || !space(c)) return c;
    if (get_area::cur(buf) == get_area::end(buf)) buf->sbumpc();
  }
}

#ifdef __SSE2__
// The bytes of v that are white space as space() has it (signed compares:
// bytes of 128 and more are none), as a mask of 16 bits.
inline unsigned white_mask(__m128i v) {
  const __m128i white = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                     _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('\t' - 1)),
                                                   _mm_cmplt_epi8(v, _mm_set1_epi8('\r' + 1))));
  return static_cast<unsigned>(_mm_movemask_epi8(white));
}

inline __m128i load16(const char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// v with a to z upper-cased when upper is set.
inline __m128i cased(__m128i v, bool upper) {
  if (!upper) return v;
  const __m128i small = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('z' + 1)));
  return _mm_sub_epi8(v, _mm_and_si128(small, _mm_set1_epi8('a' - 'A')));
}
#endif

// The usual token read in place, sixteen bytes at a time: a good stream
// without a tied one, at least 48 bytes in its get area, fewer than sixteen
// blanks before the token, and a word shorter than 32 bytes or a quoted
// text shorter than sixteen with nothing to decode and no doubled quote.
// Such a token and the byte after it lie in the area, and it is never cut,
// so the stream's state stays as it is. Anything else: false, nothing
// taken, and the general way reads it alike.
inline bool quick_token(std::istream& in, char* token, bool upper) {
#ifdef __SSE2__
  if (in.rdstate() != std::ios_base::goodbit || in.tie() != nullptr) return false;
  std::streambuf* buf = in.rdbuf();
  char* p = get_area::cur(buf);
  char* const e = get_area::end(buf);
  // Every load below lies within the 48 bytes.
  if (e - p < 48) return false;
  const unsigned lead = white_mask(load16(p));
  if (lead == 0xffff) return false;
  p += __builtin_ctz(~lead);
  const char c = *p;
  if (c == '"' || c == '\'') {
    const __m128i v = load16(p + 1);
    const unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
    if (stops == 0) return false;
    const int n = __builtin_ctz(stops);
    const char* q = p + 1 + n;
    // A backslash first, or a doubled quote: the general way decodes it.
    if (*q != c || q[1] == c) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(token), v);
    token[n] = '\0';
    get_area::skip(buf, q + 1 - get_area::cur(buf));
    return true;
  }
  // Up to two blocks of sixteen bytes, each stored into the token (which
  // takes all 32; the terminator cuts them), until white space ends the
  // word. (The first byte is none.)
  for (int at = 0; at < 32; at += 16) {
    const __m128i v = load16(p + at);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(token + at), cased(v, upper));
    if (const unsigned m = white_mask(v)) {
      const int n = at + __builtin_ctz(m);
      token[n] = '\0';
      get_area::skip(buf, p + n - get_area::cur(buf));
      return true;
    }
  }
  // A word of 32 bytes or more: the general way.
  return false;
#else
  (void)in;
  (void)token;
  (void)upper;
  return false;
#endif
}

// getPlanToken, telling in `cut` whether the token had to be cut. Kept out
// of line: the callers try quick_token first, and most tokens end there.
[[gnu::noinline]] int read_token(std::istream& in, char* token, bool upper, bool& cut) {
  cut = false;
  if (!usable(in)) return corrupt_plan(token, __LINE__);
  std::streambuf* buf = in.rdbuf();
  int c = skip_space(buf);
  if (c == kEnd) {
    // Nothing left to read: the text is used up.
    in.setstate(std::ios_base::eofbit | std::ios_base::failbit);
    return corrupt_plan(token, __LINE__);
  }

  if (c == '"' || c == '\'') {
    quoted_detail::buffer_source src(buf);
    token_sink sink(token);
    const quoted_detail::stop how = quoted_detail::decode(src, sink, static_cast<char>(c));
    sink.end();
    quoted_detail::set_state(in, src, how);
    cut = sink.cut();
    if (how == quoted_detail::stop::wrong_start) {
      // Cannot happen: the quote was looked at above and nothing was taken
      // since. Reported as the quoted-string reader reports it.
      const int rc = saveTypeError(quoted_detail::kInputDataCorrupt, __FILE_NAME__, __LINE__);
      return traceError(rc, __FILE_NAME__, __LINE__);
    }
    // A quoted text the end cuts off is a damaged plan.
    if (how == quoted_detail::stop::cut)
      return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
    return 0;
  }

  // c is the word's first character, not yet taken. The word runs to white
  // space or the end, at most kPlanNameMax characters.
  int n = 0;
  for (;;) {
    char* p = get_area::cur(buf);
    char* const e = get_area::end(buf);
    char* q = p;
#ifdef __SSE2__
    // Sixteen bytes at a time while they lie within the area and the token
    // buffer: the first white space among them ends the word. The bytes
    // stored past it are overwritten or lie past the terminator.
    while (e - q >= 16 && n <= kPlanTokenSize - 16) {
      const __m128i v = load16(q);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(token + n), cased(v, upper));
      const unsigned m = white_mask(v);
      int len = m != 0 ? __builtin_ctz(m) : 16;
      if (len > kPlanNameMax - n) len = kPlanNameMax - n;
      n += len;
      q += len;
      // Ended by white space or by the token's size: the loop below stops
      // at once.
      if (len < 16) break;
    }
#endif
    char* const stop = e - q > kPlanNameMax - n ? q + (kPlanNameMax - n) : e;
    for (; q < stop; ++q) {
      char ch = *q;
      if (space(static_cast<unsigned char>(ch))) break;
      if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - ('a' - 'A'));
      token[n++] = ch;
    }
    if (q != p) get_area::skip(buf, q - p);
    if (q < e || n == kPlanNameMax) break;
    // The area is used up: refill, or take the character from a buffer
    // that keeps no area.
    c = buf->sgetc();
    if (c == kEnd || space(c)) break;
    if (get_area::cur(buf) == get_area::end(buf)) {
      if (upper && c >= 'a' && c <= 'z') c -= 'a' - 'A';
      token[n++] = static_cast<char>(c);
      buf->sbumpc();
      if (n == kPlanNameMax) break;
    }
  }
  token[n] = '\0';
  // The end of the text ends the word; the character that stopped it, white
  // space or one that did not fit, stays for the next read.
  c = buf->sgetc();
  if (c == kEnd)
    in.setstate(std::ios_base::eofbit);
  else
    cut = !space(c);
  return 0;
}

}  // namespace

void skipPlanSpace(std::istream& in) {
  if (!usable(in)) return;
  if (skip_space(in.rdbuf()) == kEnd) in.setstate(std::ios_base::eofbit);
}

int getPlanToken(std::istream& in, char* token, bool upper) {
  if (quick_token(in, token, upper)) return 0;
  bool cut;
  return read_token(in, token, upper, cut);
}

int getWholePlanToken(std::istream& in, char* token, bool upper) {
  if (quick_token(in, token, upper)) return 0;
  bool cut;
  if (const int rc = read_token(in, token, upper, cut)) return rc;
  if (cut) return saveError(tarvCORRUPT_ASCII_PLAN, __FILE_NAME__, __LINE__);
  return 0;
}

char_array_t::char_array_t(const char_array_t& o) { std::memcpy(data, o.data, sizeof data); }

char_array_t::char_array_t(const char* a, const char* b) { init(a, b); }

void char_array_t::init(const char* a, const char* b) {
  std::size_t n = 0;
  for (const char* s : {a, b}) {
    if (s == nullptr) continue;
    while (*s != '\0' && n < static_cast<std::size_t>(kPlanNameMax)) data[n++] = *s++;
  }
  data[n] = '\0';
}

int char_array_t::read(std::istream& in) {
  const int rc = getPlanToken(in, data, false);
  return rc == 0 ? 0 : traceError(rc, __FILE_NAME__, __LINE__);
}

int char_array_t::write(std::ostream& out) const { return writePlanToken(out, data, false, '"'); }

bool char_array_t::operator==(const char_array_t& o) const {
  return std::strcmp(data, o.data) == 0;
}

char_array_t& char_array_t::operator=(const char_array_t& o) {
  if (this != &o) std::memcpy(data, o.data, sizeof data);
  return *this;
}

char_array_t& char_array_t::operator=(const char* s) {
  // s may be this buffer's own text (or a part of it): copy forward.
  init(s, nullptr);
  return *this;
}

int char_array_t::length() const { return static_cast<int>(std::strlen(data)); }

char_array_t* char_array_t::clone() const { return new char_array_t(*this); }
