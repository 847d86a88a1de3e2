// For tests of the predicate notation's readers: a stream buffer over a text
// that shows it at most `piece` bytes at a time, so that no word lies whole
// in its buffer beyond those few bytes and every read takes the general way.
#pragma once

#include <cstddef>
#include <streambuf>
#include <string>

class PiecewiseBuf : public std::streambuf {
 public:
  // `text` must outlive the buffer.
  PiecewiseBuf(const std::string& text, std::size_t piece) : text(text), piece(piece) {
    char* b = const_cast<char*>(text.data());
    setg(b, b, b);
  }

 protected:
  int_type underflow() override {
    char* const end = const_cast<char*>(text.data()) + text.size();
    if (egptr() == end) return traits_type::eof();
    setg(egptr(), egptr(), egptr() + piece < end ? egptr() + piece : end);
    return traits_type::to_int_type(*gptr());
  }

 private:
  const std::string& text;
  std::size_t piece;
};
