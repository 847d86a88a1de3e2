// The socket stream buffer: one read fills the get area, the put area goes
// out in as many writes as the socket takes.
#include "sockbuf.h"

sockbuf::sockbuf() {
  setg(in_, in_, in_);
  setp(out_, out_ + kPutSize);
}

sockbuf::int_type sockbuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const int n = read(in_, kBufSize);
  if (n <= 0) return traits_type::eof();
  setg(in_, in_, in_ + n);
  return traits_type::to_int_type(*gptr());
}

int sockbuf::sync() {
  const char* p = pbase();
  while (p < pptr()) {
    const int n = write(p, static_cast<unsigned>(pptr() - p));
    if (n <= 0) return -1;
    p += n;
  }
  setp(out_, out_ + kPutSize);
  return 0;
}

sockbuf::int_type sockbuf::overflow(int_type c) {
  if (sync() != 0) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}
