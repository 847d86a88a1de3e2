// String: the small owned text of the server's utilities. Whatever keeps a
// text of its own that it must free (the SQL state of an error manager,
// command names, the client shell's words) keeps it in one of these.
#pragma once

#include <cstddef>

class String {
 public:
  // Starts with no text, then set(s): a null s gives the empty text.
  String(const char* s = nullptr);  // NOLINT: converts from a C text on purpose
  String(const String& o);
  String& operator=(const String& o);
  virtual ~String();

  // Replaces the text through the virtual set().
  String& operator=(const char* s);
  // Appends s (nothing for null).
  String& operator<<(const char* s);

  // The stored text, never a copy; "" after set(nullptr).
  operator const char*() const { return name; }
  int Length() const;
  // A copy the caller owns and frees with delete[].
  char* Dup() const;
  // Upper-cases the text in place.
  String& ToUpper();

 protected:
  // Frees the current text and stores a copy of s, or the empty text for null.
  virtual void set(const char* s);

 private:
  // Owned, allocated with new[]; null only before the first set().
  char* name = nullptr;
};
