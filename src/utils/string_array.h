// StringArray: a growable list of owned texts with a self-delimiting text
// form, "[" count "]" and then per entry "[" length "]" and its characters
// ("[0]" for a null or empty entry). The form travels in client/server
// messages (the error reply), in operator messages and in the catalog (type
// parameters), so it is produced and parsed exactly as described here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>

class StringArray {
 public:
  // One entry: an owned copy of a text, or null.
  class CisoString {
   public:
    CisoString() = default;
    CisoString(const CisoString& o);
    CisoString& operator=(const CisoString& o);
    ~CisoString();

    // A copy of t, or null for a null t.
    CisoString& operator=(const char* t);
    // The decimal text of v.
    CisoString& operator=(int v);
    // Takes over t, which the caller allocated with new[].
    void Give(char* t);
    // A copy of the n characters at t (n >= 1), in the text held when it
    // is long enough.
    void Set(const char* t, std::size_t n);

    const char* String() const { return s; }
    operator const char*() const { return s; }
    // True when both texts are equal (two nulls are equal, null and a text
    // are not).
    bool operator==(const char* t) const;

   private:
    char* s = nullptr;
  };

  StringArray(int32_t size = 0, int32_t increment = 5);
  // Parses text in the text form.
  explicit StringArray(const char* text);
  // Copies go through the text form, so a copy holds null where the original
  // held an empty text.
  StringArray(const StringArray& o);
  StringArray& operator=(const StringArray& o);
  ~StringArray();

  // Makes the list hold n entries. Growing past the slots allocated copies
  // the entries into n + increment new slots; shrinking keeps the slots.
  void SetSize(int32_t n);
  int32_t GetCount() const { return argc; }
  // Entry i, for reading or assigning; i must be below GetCount().
  CisoString& operator[](int32_t i) const;
  // Appends a copy of s (null for a null s).
  StringArray& operator<<(const char* s);
  // Appends the decimal text of v.
  StringArray& operator<<(int v);

  // The text form of the list, owned by the list and valid until the next
  // Pack, Unpack or assignment, or the list's end.
  const char* Pack() const;
  // True when text is exactly one list in the text form, nothing after it:
  // what a reader of outside bytes asks before it takes a list.
  static bool IsPacked(const char* text);
  // Replaces the contents with the list read from text or from in.
  void Unpack(const char* text);
  void Unpack(std::istream& in);

  // Lists are equal when their text forms are.
  bool operator==(const StringArray& o) const;
  bool operator!=(const StringArray& o) const { return !(*this == o); }

 private:
  void Init();
  void Clear();
  void UnpackString(const char* text);
  void UnpackString(std::istream& in);
  // Reads text when it is in the packed form, into the slots and texts the
  // list holds where they are big enough; false (the list untouched) for
  // any other text.
  bool UnpackPacked(const char* text);

  int32_t argc;                    // entries in use
  int32_t allocSize;               // slots allocated by SetSize or a packed read
  int32_t allocIncrement;          // spare slots added when SetSize grows the slots
  CisoString* argv;                // the slots (new[]); null when none
  mutable char* packedString;      // the text of the last Pack (new[]); null before it
  mutable std::size_t packedRoom;  // bytes allocated at packedString
};
