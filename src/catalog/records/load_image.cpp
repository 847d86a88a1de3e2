// The load-file text of built-in rows and its pieces.
#include "records/load_image.h"

#include <cstdio>

LoadImageText& LoadImageText::str(const char* s) {
  _text += '"';
  // A null s is written like an empty string, as a pair of quotes with nothing between.
  for (const char* p = s == nullptr ? "" : s; *p != '\0'; ++p) {
    if (*p == '"' || *p == '\\') _text += '\\';
    _text += *p;
  }
  _text += "\"\n";
  return *this;
}

LoadImageText& LoadImageText::num(int v) {
  _text += std::to_string(v);
  _text += '\n';
  return *this;
}

LoadImageText& LoadImageText::boolean(bool v) {
  _text += v ? "true\n" : "false\n";
  return *this;
}

LoadImageText& LoadImageText::real(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f\n", v);
  _text += buf;
  return *this;
}

LoadImageText& LoadImageText::array(const std::vector<int>& v) {
  // An empty v still gives all four lines: "<", "0;", "<>", ">".
  _text += "<\n" + std::to_string(v.size()) + ";\n<";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) _text += ", ";
    _text += std::to_string(v[i]);
  }
  _text += ">\n>\n";
  return *this;
}

LoadImageText& LoadImageText::date(const char* ymd) {
  _text += ymd;
  _text += '\n';
  return *this;
}

LoadImageText& LoadImageText::rectangle(int xlo, int ylo, int xhi, int yhi) {
  _text += "<\n" + std::to_string(xlo) + ' ' + std::to_string(ylo) + '\n' + std::to_string(xhi) +
           ' ' + std::to_string(yhi) + "\n>\n";
  return *this;
}

LoadImageText& LoadImageText::endRow() {
  // Each value already ends its own line, so this one newline makes the blank line.
  _text += '\n';
  return *this;
}

ImagePieces::ImagePieces(std::string text, int n) {
  if (n < 1) n = 1;
  const size_t size = text.size();
  // Rounds up so that at most n pieces result: 10 characters with n 4 give step 3 and pieces of 3,
  // 3, 3 and 1, while 5 characters give only three pieces. Empty text gives step 0, but the loop
  // then never runs.
  const size_t step = (size + static_cast<size_t>(n) - 1) / static_cast<size_t>(n);
  for (size_t at = 0; at < size; at += step) _parts.push_back(text.substr(at, step));
  // Pointers are taken only once _parts is complete, because a growing vector moves its strings
  // and would leave earlier c_str() results dangling.
  for (const std::string& p : _parts) _ptrs.push_back(p.c_str());
  _ptrs.push_back(nullptr);
}
