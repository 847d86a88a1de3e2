// The decoder of quoted strings, shared by readQuotedString, the in-place
// decoding and the plan tokenizer, each with its own source and sink. Only
// this folder's sources include it.
#pragma once

#include <istream>
#include <streambuf>
#include <string>

namespace quoted_detail {

using traits = std::char_traits<char>;
inline constexpr int kEnd = traits::eof();

// The data-type error of a quoted text that does not start with its quote:
// "The input file/data array (containing ascii data) is corrupt."
inline constexpr int kInputDataCorrupt = 5;

// How a decoding stopped.
enum class stop {
  wrong_start,  // the first character was not the quote (it is consumed)
  closed,       // at the closing quote; the character after it is not taken
  cut,          // the input ended inside the text
};

// A source gives bytes as 0 to 255 and kEnd at its end: take() consumes one,
// peek() does not.
template <typename Source, typename Sink>
stop decode(Source& in, Sink& out, char quote) {
  const int q = static_cast<unsigned char>(quote);
  if (in.take() != q) return stop::wrong_start;
  for (;;) {
    int c = in.take();
    if (c == kEnd) return stop::cut;
    if (c == q) {
      if (in.peek() != q) return stop::closed;
      in.take();
    } else if (c == '\\') {
      c = in.take();
      if (c == kEnd) return stop::cut;
      if (c >= '0' && c <= '7') {
        // Up to three digits; the first that is not one stays in the input.
        int v = c - '0';
        for (int i = 1; i < 3; ++i) {
          const int d = in.peek();
          if (d < '0' || d > '7') break;
          in.take();
          v = v * 8 + (d - '0');
        }
        c = v & 0xff;
      } else {
        switch (c) {
          case 'r':
            c = '\r';
            break;
          case 'b':
            c = '\b';
            break;
          case 'f':
            c = '\f';
            break;
          case 'n':
            c = '\n';
            break;
          case 't':
            c = '\t';
            break;
          default:
            break;  // the quote, a backslash, or a byte for itself
        }
      }
    }
    out.put(static_cast<char>(c));
  }
}

// The bytes of a stream buffer. Remembers whether it met the end, which the
// caller turns into the stream's state.
class buffer_source {
 public:
  explicit buffer_source(std::streambuf* b) : buf(b) {}
  int take() { return seen(buf->sbumpc()); }
  int peek() { return seen(buf->sgetc()); }
  bool ended() const { return end; }

 private:
  int seen(int c) {
    if (c == kEnd) end = true;
    return c;
  }
  std::streambuf* buf;
  bool end = false;
};

// Sets the state of `in` after a decoding from its buffer: eof where the end
// was met, fail too where the text was cut (or never started).
inline void set_state(std::istream& in, const buffer_source& src, stop how) {
  std::ios_base::iostate s = std::ios_base::goodbit;
  if (src.ended()) s |= std::ios_base::eofbit;
  if (src.ended() && how != stop::closed) s |= std::ios_base::failbit;
  if (s != std::ios_base::goodbit) in.setstate(s);
}

}  // namespace quoted_detail
