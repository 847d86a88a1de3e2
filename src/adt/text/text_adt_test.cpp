// TEXT: the word index built from the characters (stop words, stems,
// digits, long runs, windows of 128), its pages in the tuple or as store
// records, the stored forms (hostile ones refused), display sizes, keys and
// the lookup.
#include "text_adt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "adt_key.h"
#include "func_id.h"
#include "integer_adt.h"
#include "lob_fixture.h"
#include "stemmer.h"
#include "string_adt.h"
#include "w_endian.h"

namespace {

using T = AdtInfo;

class Text : public LobTest {
 protected:
  // v holds text, loaded from a file (in the tuple up to 1064 characters).
  void make(TextAdt& v, const std::string& text) { ASSERT_EQ(loadFile(v, "t.txt", text), 0); }
  uint32_t countOf(TextAdt& v, const char* stem) {
    uint32_t c = 99;
    EXPECT_EQ(v.retrieve(text_hash(stem), c), 0);
    return c;
  }
  // Word i: "zq" and consonants only, so that no rule stems it and no
  // stop word is among them.
  static std::string wordAt(uint32_t i) {
    static const char kLetters[] = "bcdfghjklm";
    std::string w = "zq";
    do {
      w.push_back(kLetters[i % 10]);
      i /= 10;
    } while (i > 0);
    return w;
  }
  static std::string distinctWords(uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s += wordAt(i) + " ";
    return s;
  }
};

TEST(TextHash, ValuesAndWordTest) {
  EXPECT_EQ(text_hash("a"), 97u);
  EXPECT_EQ(text_hash("ab"), 12805u);
  EXPECT_EQ(text_hash("connect"), 473670u);
  EXPECT_EQ(text_hash("index"), 698632u);
  EXPECT_EQ(text_hash(""), 0u);
  struct Case {
    const char* s;
    int word;
  } cases[] = {{"abc", 1}, {"a1", 1},  {"Zz9", 1},     {"", 0},  {"1a", 0},
               {"a b", 0}, {"a-b", 0}, {"caf\xe9", 0}, {" a", 0}};
  for (const Case& c : cases) EXPECT_EQ(text_is_word(c.s), c.word) << c.s;
}

TEST_F(Text, IndexOfTheSentence) {
  TextAdt v;
  make(v, "The connections, connected AND Connecting!");
  EXPECT_TRUE(v.indexInMemory());
  EXPECT_EQ(v.elementCount(), 1u);
  ASSERT_EQ(v.pageCount(), 1u);
  EXPECT_EQ(v.directory()[0].last_hash, 473670u);
  EXPECT_EQ(countOf(v, "connect"), 3u);
  EXPECT_EQ(countOf(v, "the"), 0u);
}

TEST_F(Text, WordsDigitsAndSeparators) {
  struct Case {
    std::string text;
    std::vector<std::pair<const char*, uint32_t>> counts;
    uint32_t elements;
  } cases[] = {
      {"x1 2yz", {{"x1", 1}, {"yz", 1}}, 2},
      {"Don't", {{"don", 1}}, 1},
      {"caf\xe9"
       "bar",
       {{"caf", 1}, {"bar", 1}},
       2},
      {"the a of 123 !!! x y z", {}, 0},
      {"", {}, 0},
      // 99 letters are a word; 100 are dropped whole, and the next word read.
      {std::string(99, 'q') + " zebra", {{"zebra", 1}}, 2},
      {std::string(100, 'q') + "7 zebra", {{"zebra", 1}}, 1},
      {std::string(250, 'r') + "," + std::string(3, 'r'), {{"rrr", 1}}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text.substr(0, 20));
    TextAdt v;
    make(v, k.text);
    EXPECT_EQ(v.elementCount(), k.elements);
    for (const auto& [stem, n] : k.counts) EXPECT_EQ(countOf(v, stem), n) << stem;
  }
  TextAdt v;
  make(v, std::string(99, 'q'));
  EXPECT_EQ(countOf(v, std::string(99, 'q').c_str()), 1u);
}

TEST_F(Text, WindowBoundariesAndChunkedTexts) {
  // Words across the 128-character windows, lengths that are multiples of
  // 128, and a text in large stores whose pages become records.
  for (uint32_t len : {127u, 128u, 256u, 1064u, 1070u, 4096u, 300000u}) {
    SCOPED_TRACE(len);
    std::string text;
    while (text.size() + 8 <= len) text += "walking ";
    text.resize(len, 'k');
    TextAdt v;
    make(v, text);
    EXPECT_EQ(v.indexInMemory(), len <= 1064);
    const size_t walks = len / 8;
    std::string tail = text.substr(walks * 8);
    if (tail.empty()) {
      EXPECT_EQ(countOf(v, "walk"), walks);
    } else {
      EXPECT_EQ(countOf(v, "walk"), walks);
      EXPECT_EQ(countOf(v, tail.c_str()), 1u) << tail;
    }
  }
}

TEST_F(Text, PagesOf200PairsInTheTupleAndInTheStore) {
  struct Case {
    uint32_t stems, pages, last;
  } cases[] = {{200, 1, 200}, {201, 2, 1}, {401, 3, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stems);
    const std::string words = distinctWords(k.stems);
    // Local when short enough, else chunked: make both kinds by padding.
    for (bool chunked : {false, true}) {
      std::string text = words;
      if (chunked || text.size() > 1064) text += std::string(2000, ' ');
      TextAdt v;
      access.clearLog();
      make(v, text);
      EXPECT_EQ(v.elementCount(), k.stems);
      ASSERT_EQ(v.pageCount(), k.pages);
      std::set<uint32_t> hashes;
      for (uint32_t i = 0; i < k.stems; ++i) hashes.insert(text_hash(wordAt(i).c_str()));
      ASSERT_EQ(hashes.size(), k.stems);
      // Last hashes: the 200th, 400th... smallest and the largest.
      std::vector<uint32_t> sorted(hashes.begin(), hashes.end());
      for (uint32_t p = 0; p < k.pages; ++p) {
        const uint32_t idx = p + 1 < k.pages ? 200 * (p + 1) - 1 : k.stems - 1;
        EXPECT_EQ(v.directory()[p].last_hash, sorted[idx]);
      }
      if (!v.indexInMemory()) {
        EXPECT_EQ(access.count(MemAccess::kCreate) >= static_cast<int>(k.pages), true);
        for (uint32_t p = 0; p < k.pages; ++p) {
          EXPECT_EQ(v.directory()[p].page, nullptr);
          MemAccess::Record* r = access.find(v.directory()[p].page_oid);
          ASSERT_NE(r, nullptr);
          EXPECT_EQ(r->bytes.size(), 1604u);
          EXPECT_FALSE(r->compressed);
          EXPECT_EQ(w_be::load32(r->bytes.data()), p + 1 < k.pages ? 200u : k.last);
        }
      }
      // Every hash is found, one page read per lookup in the store.
      access.clearLog();
      for (uint32_t h : sorted) {
        uint32_t c = 0;
        ASSERT_EQ(v.retrieve(h, c), 0);
        EXPECT_EQ(c, 1u);
      }
      EXPECT_EQ(access.count(MemAccess::kGet), v.indexInMemory() ? 0 : static_cast<int>(k.stems));
      // Beyond every page: no read at all.
      access.clearLog();
      uint32_t c = 7;
      ASSERT_EQ(v.retrieve(sorted.back() + 1, c), 0);
      EXPECT_EQ(c, 0u);
      EXPECT_EQ(access.count(MemAccess::kGet), 0);
      // The keys: every hash in order.
      AdtKey key;
      ASSERT_EQ(v.adt2key_array(key), 0);
      EXPECT_EQ(key.getType(), AdtKey::_UnsignedListKey);
      ASSERT_EQ(key.getLen(), static_cast<int32_t>(4 * k.stems));
      std::vector<uint32_t> listed(k.stems);
      std::memcpy(listed.data(), key.getValue(), 4 * k.stems);
      EXPECT_EQ(listed, sorted);
      // Stored and read back.
      const Bytes b = stored(v);
      TextAdt back;
      back.setAccessPtr(&access);
      ASSERT_EQ(load(back, b), 0);
      EXPECT_EQ(back.elementCount(), k.stems);
      EXPECT_EQ(back.retrieve(sorted[k.stems / 2], c), 0);
      EXPECT_EQ(c, 1u);
    }
  }
}

TEST_F(Text, StoredFormOfAnEmptyTextAndOfAFileReference) {
  TextAdt v;
  EXPECT_EQ(v.myType().baseType(), T::_TextAdt);
  const Bytes empty = stored(v);
  EXPECT_EQ(empty, (Bytes{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                          0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}));
  char text[32];
  ASSERT_EQ(v.memToPGStr(text, sizeof text, false), 0);
  EXPECT_STREQ(text, "(text:0 unique words)");

  ASSERT_EQ(v.constructFromFileName("doc.txt"), 0);
  EXPECT_EQ(v.flagBits(), 4);
  const Bytes ref = stored(v);
  ASSERT_EQ(ref.size(), 260u);
  EXPECT_EQ(ref[0], 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ref.data()) + 1), "doc.txt");
  for (int len : {-1, 260, 300}) {
    TextAdt back;
    int n = len;
    ASSERT_EQ(back.dbToMem(reinterpret_cast<const char*>(ref.data()), n, false), 0) << len;
    EXPECT_EQ(n, 260);
    EXPECT_EQ(std::string(back.dataFileName()), "doc.txt");
  }
  TextAdt back;
  int n = 259;
  EXPECT_EQ(back.dbToMem(reinterpret_cast<const char*>(ref.data()), n, false), adtCORRUPT_ADT_DATA);
  // A file reference has no pages: every word is absent.
  uint32_t c = 5;
  ASSERT_EQ(v.retrieve(text_hash("doc"), c), 0);
  EXPECT_EQ(c, 0u);
}

TEST_F(Text, HostileStoredFormsAreRefused) {
  TextAdt v;
  make(v, "alpha beta gamma beta");
  const Bytes good = stored(v);
  ASSERT_EQ(w_be::load32(good.data() + 5), 1u);
  // Header fields and page entries taken apart one by one.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"in_memory 2", 1, 2},
      {"pages too many", 5, 5025},
      {"pages 2 for 3 elements", 5, 2},
      {"elements 4", 9, 4},
      {"elements 0", 9, 0},
      {"a page of 0 pairs", 13, 0},
      {"a page of 201 pairs", 13, 201},
      {"a page longer than the form", 13, 150},
      {"hashes not ascending", 17, 0xFFFFFFFF},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes b = good;
    w_be::store32(b.data() + k.at, k.value);
    TextAdt back;
    EXPECT_EQ(load(back, b), adtCORRUPT_ADT_DATA);
    EXPECT_EQ(back.pageCount(), 0u);
  }
  // Cut short anywhere.
  for (size_t n : {size_t{0}, size_t{5}, size_t{13}, size_t{20}, good.size() - 1}) {
    TextAdt back;
    int len = static_cast<int>(n);
    EXPECT_NE(back.dbToMem(reinterpret_cast<const char*>(good.data()), len, false), 0) << n;
  }
  // An external name without its NUL, and a swapped sender.
  Bytes name(260, 'n');
  name[0] = 4;
  TextAdt back;
  EXPECT_EQ(load(back, name), adtCORRUPT_ADT_DATA);
  int len = static_cast<int>(good.size());
  EXPECT_EQ(back.deLinearize(1, reinterpret_cast<const char*>(good.data()), len, false),
            adtNOT_IMPLEMENTED);
  // A page record in the store of another length or with a bad pair count.
  TextAdt big;
  make(big, distinctWords(3) + std::string(2000, ' '));
  ASSERT_FALSE(big.indexInMemory());
  MemAccess::Record* r = access.find(big.directory()[0].page_oid);
  ASSERT_NE(r, nullptr);
  r->bytes.resize(1600);
  uint32_t c = 0;
  EXPECT_EQ(big.retrieve(big.directory()[0].last_hash, c), adtFAILURE);
  r->bytes.assign(1604, 0);
  EXPECT_EQ(big.retrieve(big.directory()[0].last_hash, c), adtCORRUPT_ADT_DATA);
}

// Damaged stored forms in buffers of exactly their bytes: the measure reads
// none beyond them (the sanitizers watch) and refuses what it cannot measure.
TEST_F(Text, MeasuringADamagedFormReadsOnlyItsBytes) {
  TextAdt v;
  make(v, "alpha beta gamma beta");
  const Bytes good = stored(v);
  // The header, one page of 3 pairs, the array record at 44.
  ASSERT_EQ(w_be::load32(good.data() + 13), 3u);
  ASSERT_EQ(good.size(), 76u);
  const auto cut = [&](size_t n) { return Bytes(good.begin(), good.begin() + n); };
  Bytes twoPages = cut(41);
  w_be::store32(twoPages.data() + 5, 2);
  const struct {
    const char* what;
    Bytes bytes;
    int rc;
  } cases[] = {
      {"no bytes", {}, adtCORRUPT_ADT_DATA},
      {"the flags byte alone", cut(1), adtCORRUPT_ADT_DATA},
      {"the header cut short", cut(9), adtCORRUPT_ADT_DATA},
      {"a page's pair count cut short", cut(15), adtCORRUPT_ADT_DATA},
      {"a second page beyond the bytes", twoPages, adtCORRUPT_ADT_DATA},
      {"the index without the array record", cut(44), adtCORRUPT_ADT_DATA},
      {"the array record cut short", cut(50), adtCORRUPT_ADT_DATA},
      {"the whole form", good, 0},
      {"a file reference's flags byte", {4}, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    int size = -1;
    EXPECT_EQ(measure(v, k.bytes, size), k.rc);
    if (k.rc == 0) {
      EXPECT_EQ(size, k.bytes.size() == 1 ? 260 : static_cast<int>(good.size()));
    }
  }
}

TEST_F(Text, DisplaySizesIndexTypeAndPrint) {
  TextAdt v;
  make(v, distinctWords(12));
  ASSERT_EQ(v.elementCount(), 12u);
  char text[32];
  EXPECT_EQ(v.memToPGStr(text, 22, false), adtPGSTR_BUF_OVERFLOW);
  ASSERT_EQ(v.memToPGStr(text, 23, false), 0);
  EXPECT_STREQ(text, "(text:12 unique words)");
  ASSERT_EQ(v.memToTVStr(text, 23, nullptr, false), 0);
  EXPECT_EQ(v.getIndexType(text, 4), adtFAILURE);
  ASSERT_EQ(v.getIndexType(text, 5), 0);
  EXPECT_STREQ(text, "i4");
  int size = 0;
  ASSERT_EQ(v.estDbSize(size), 0);
  const Bytes b = stored(v);
  EXPECT_EQ(size, static_cast<int>(b.size()));
  int est = 0;
  ASSERT_EQ(v.estSize(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()), est), 0);
  EXPECT_EQ(est, size);
  EXPECT_GT(v.instanceSize(), v.storageSize());
  EXPECT_EQ(v.storageSize(), 13u + 4 + 8 * 12);
}

TEST_F(Text, StringFunctionResultsGetAFreshIndex) {
  TextAdt v, upper;
  make(v, "Hoping for relational invasion");
  ASSERT_EQ(call(v, T::_string_upper, {&stores}, &upper), 0);
  EXPECT_EQ(upper.elementCount(), 3u);  // hope, relat, invasion
  uint32_t c = 0;
  ASSERT_EQ(upper.retrieve(text_hash("relat"), c), 0);
  EXPECT_EQ(c, 1u);
  // A long result: chunked, its pages written as records.
  TextAdt longText, sub;
  make(longText, std::string(3000, ' ') + "needle haystack");
  Int4Adt from(1), count(3015);
  ASSERT_EQ(call(longText, T::_string_substring, {&from, &count, &stores}, &sub), 0);
  EXPECT_FALSE(sub.indexInMemory());
  ASSERT_EQ(sub.retrieve(text_hash("needl"), c), 0);
  EXPECT_EQ(c, 1u);
}

TEST_F(Text, ConstructorTextFormAndReset) {
  TextAdt result;
  StringAdt name("later.txt");
  ASSERT_EQ(call(result, T::_text_constructor, {&name}, &result), 0);
  EXPECT_EQ(std::string(result.dataFileName()), "later.txt");
  EXPECT_EQ(writeText(result), "\"later.txt\"");
  StringAdt tooLong(std::string(257, 'x').c_str());
  EXPECT_EQ(call(result, T::_text_constructor, {&tooLong}, &result), adtINPUT_DATA_CORRUPT);
  TextAdt r;
  ASSERT_EQ(readText(r, "\"a.txt\""), 0);
  EXPECT_EQ(r.flagBits(), 4);
  TextAdt v;
  make(v, "alpha beta");
  EXPECT_EQ(v.elementCount(), 2u);
  v.reset();
  EXPECT_EQ(v.elementCount(), 0u);
  EXPECT_EQ(v.pageCount(), 0u);
  EXPECT_TRUE(v.indexInMemory());
}

// A text in the tuple written without a data file reads back with its
// index built, the value it was: the stored form byte for byte.
TEST_F(Text, CharactersWrittenWithoutADataFileReadBackIndexed) {
  TextAdt v;
  make(v, "The connections, connected AND Connecting!\nalpha\tbeta");
  for (const auto* scheme : {&AsciiStream::tarv_string, &AsciiStream::tarv_loadfiles}) {
    int rc = -1;
    const std::string text = writeText(v, scheme, nullptr, &rc);
    ASSERT_EQ(rc, 0);
    TextAdt back;
    ASSERT_EQ(readText(back, text, scheme), 0) << text;
    EXPECT_EQ(countOf(back, "connect"), 3u);
    EXPECT_EQ(countOf(back, "beta"), 1u);
    EXPECT_EQ(back.elementCount(), 3u);
    EXPECT_EQ(stored(back), stored(v));
  }
}

TEST_F(Text, LoadThroughTheArrayFunctionKeepsTheSource) {
  put("doc.txt", distinctWords(50) + std::string(2000, '.'));
  TextAdt source, result;
  source.setAccessPtr(&access);
  result.setAccessPtr(&access);
  ASSERT_EQ(readText(source, "\"doc.txt\""), 0);
  ASSERT_EQ(call(source, T::_ascii_to_mem_II, {&stores}, &result), 0);
  EXPECT_EQ(result.elementCount(), 50u);
  EXPECT_FALSE(result.indexInMemory());
  EXPECT_EQ(source.flagBits(), 4);
}

}  // namespace
