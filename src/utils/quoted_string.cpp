// Reading and writing quoted strings. Both sides work on the stream buffers
// and hand bytes to the output in blocks: plan texts are read and written a
// token at a time, and a sentry per character would cost more than the work.
#include "quoted_string.h"

#include <array>
#include <cstring>
#include <string>

#include "quoted_decode.h"
#include "save_error.h"

namespace {

using quoted_detail::kInputDataCorrupt;
using quoted_detail::stop;

// Collects bytes and writes them to an output stream in blocks.
class stream_sink {
 public:
  explicit stream_sink(std::ostream& o) : out(o) {}
  ~stream_sink() { flush(); }
  void put(char c) {
    if (n == block.size()) flush();
    block[n++] = c;
  }
  void put(const char* s, std::size_t len) {
    if (len > block.size() - n) {
      flush();
      if (len > block.size()) {
        out.write(s, static_cast<std::streamsize>(len));
        return;
      }
    }
    std::memcpy(block.data() + n, s, len);
    n += len;
  }
  void flush() {
    if (n != 0) out.write(block.data(), static_cast<std::streamsize>(n));
    n = 0;
  }

 private:
  std::ostream& out;
  std::array<char, 512> block;
  std::size_t n = 0;
};

// The bytes of a zero-terminated text; the zero byte is its end.
class text_source {
 public:
  explicit text_source(const char* t) : p(t) {}
  int take() {
    const int c = static_cast<unsigned char>(*p);
    if (c == 0) return quoted_detail::kEnd;
    ++p;
    return c;
  }
  int peek() const {
    const int c = static_cast<unsigned char>(*p);
    return c == 0 ? quoted_detail::kEnd : c;
  }

 private:
  const char* p;
};

// Writes into a buffer from its first byte; decoding never overtakes the
// source reading the same buffer.
class in_place_sink {
 public:
  explicit in_place_sink(char* t) : p(t) {}
  void put(char c) { *p++ = c; }

 private:
  char* p;
};

// What a byte is written as, escapes aside.
enum class form : unsigned char { plain, letter, octal };

struct write_table {
  form how[256];
  char letter[256];
};

constexpr write_table make_write_table() {
  write_table t{};
  for (int c = 0; c < 256; ++c) t.how[c] = (c >= 32 && c <= 126) ? form::plain : form::octal;
  for (std::size_t i = 0; i < sizeof escape_from; ++i) {
    const auto c = static_cast<unsigned char>(escape_from[i]);
    t.how[c] = form::letter;
    t.letter[c] = escape_to[i];
  }
  return t;
}

constexpr write_table writing = make_write_table();

bool plain_word(const char* s, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    const char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

// dollar_octal: '$' goes out as "\044", so that no definition reference
// is ever read inside a quoted plan token.
void write_quoted(std::ostream& out, const char* text, std::size_t len, char quote,
                  bool dollar_octal = false) {
  stream_sink sink(out);
  sink.put(quote);
  std::size_t run = 0;  // bytes of text[i - run, i) that go out as they are
  for (std::size_t i = 0; i < len; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const form how = dollar_octal && c == '$' ? form::octal : writing.how[c];
    if (how == form::plain && text[i] != quote) {
      ++run;
      continue;
    }
    sink.put(text + i - run, run);
    run = 0;
    sink.put('\\');
    if (how == form::octal) {
      sink.put(static_cast<char>('0' + (c >> 6)));
      sink.put(static_cast<char>('0' + ((c >> 3) & 7)));
      sink.put(static_cast<char>('0' + (c & 7)));
    } else {
      sink.put(how == form::letter ? writing.letter[c] : quote);
    }
  }
  sink.put(text + len - run, run);
  sink.put(quote);
}

// writeQuotedString over a text of known length.
int write_token(std::ostream& out, const char* text, std::size_t len, bool force, char quote,
                bool dollar_octal = false) {
  if (!force && plain_word(text, len)) {
    if (len != 0) out.write(text, static_cast<std::streamsize>(len));
    return 0;
  }
  write_quoted(out, text, len, quote, dollar_octal);
  return 0;
}

// Appends to a string.
class string_sink {
 public:
  explicit string_sink(std::string& t) : text(t) {}
  void put(char c) { text.push_back(c); }

 private:
  std::string& text;
};

// The reading of a quoted text into a sink; with `terminate`, a zero byte
// follows a text closed by its quote.
template <typename Sink>
int read_quoted(std::istream& in, Sink& sink, char quote, bool terminate) {
  const std::istream::sentry ok(in, true);
  if (!ok) return saveTypeError(kInputDataCorrupt, __FILE_NAME__, __LINE__);
  quoted_detail::buffer_source src(in.rdbuf());
  const stop how = quoted_detail::decode(src, sink, quote);
  if (terminate && how == stop::closed) sink.put('\0');
  quoted_detail::set_state(in, src, how);
  if (how == stop::wrong_start) return saveTypeError(kInputDataCorrupt, __FILE_NAME__, __LINE__);
  return 0;
}

}  // namespace

int readQuotedString(std::istream& in, std::ostream& out, char quote) {
  stream_sink sink(out);
  return read_quoted(in, sink, quote, true);
}

int readQuotedString(std::istream& in, std::string& text, char quote) {
  text.clear();
  string_sink sink(text);
  return read_quoted(in, sink, quote, false);
}

int writeQuotedString(std::ostream& out, const char* text, bool force, char quote) {
  if (text == nullptr) text = "";
  return write_token(out, text, std::strlen(text), force, quote);
}

int removeEscapeSequences(char*& text) {
  if (text == nullptr || text[0] != '"')
    return saveTypeError(kInputDataCorrupt, __FILE_NAME__, __LINE__);
  text_source src(text);
  in_place_sink sink(text);
  if (quoted_detail::decode(src, sink, '"') == stop::closed) sink.put('\0');
  return 0;
}

int writePlanToken(std::ostream& out, const char* text, bool force, char quote) {
  if (text == nullptr) text = "";
  const std::size_t len = std::strlen(text);
  if (len > static_cast<std::size_t>(kPlanNameMax))
    return saveError(tarvINTERNAL_OVERFLOW, __FILE_NAME__, __LINE__);
  return write_token(out, text, len, force || len == 0, quote, true);
}
