// The text of a relation's built-in rows in the load-file layout of the
// text value format (one value a line, a blank line after each row), and
// that text held as the null-terminated list of pieces GetLoadImage hands
// out. The images of the generated record classes are written through it
// from their data, so no row is typed twice.
#pragma once

#include <string>
#include <vector>

class LoadImageText {
 public:
  // A string in double quotes, a quote or backslash escaped.
  LoadImageText& str(const char* s);
  LoadImageText& num(int v);
  LoadImageText& boolean(bool v);
  // Six decimals: "0.000000".
  LoadImageText& real(double v);
  // The four lines "<", "n;", "<a, b, ...>", ">".
  LoadImageText& array(const std::vector<int>& v);
  // A year-month-day text as it stands ("1999-2-9").
  LoadImageText& date(const char* ymd);
  // A rectangle of two corners: "<", "xlo ylo", "xhi yhi", ">".
  LoadImageText& rectangle(int xlo, int ylo, int xhi, int yhi);
  LoadImageText& endRow();
  const std::string& text() const { return _text; }

 private:
  std::string _text;
};

// A load image of n pieces of about equal length (a piece may end inside a
// row: only the concatenation counts) and the null entry. Made once, it
// lives as long as the process; pieces() is what GetLoadImage indexes.
class ImagePieces {
 public:
  ImagePieces(std::string text, int n);
  ImagePieces(const ImagePieces&) = delete;
  ImagePieces& operator=(const ImagePieces&) = delete;
  const char* const* pieces() const { return _ptrs.data(); }

 private:
  std::vector<std::string> _parts;
  std::vector<const char*> _ptrs;
};
