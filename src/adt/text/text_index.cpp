// The word index of a TEXT value: the word hash and test, the stop list, the
// tokenizer over the read-ahead window, and the build that counts stems,
// cuts the sorted counts into pages and, for a text in large stores, writes
// each page as a record of the array's master file.
#include <array>
#include <cstring>
#include <new>

#include "stemmer.h"
#include "text_adt.h"

namespace {

// Tested against ASCII ranges, not the locale, so a byte such as 0xE9 is neither letter nor digit
// and separates words: "caf\xe9bar" gives "caf" and "bar". The term reader in text_query.cpp uses
// the same classes. Change one without the other and queries look up words the index cut
// differently.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Folds ASCII capitals. The stop list is lower case and compared byte by byte, so the tokenizer
// must fold before the lookup.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The stop list, in its fixed order.
const char* const kStopWords[] = {
    "a",         "about",      "above",       "across",     "after",      "again",
    "against",   "all",        "almost",      "alone",      "along",      "already",
    "also",      "although",   "always",      "among",      "an",         "and",
    "another",   "any",        "anybody",     "anyone",     "anything",   "anywhere",
    "are",       "area",       "areas",       "around",     "as",         "ask",
    "asked",     "asking",     "asks",        "at",         "away",       "b",
    "back",      "backed",     "backing",     "backs",      "be",         "because",
    "became",    "become",     "becomes",     "been",       "before",     "began",
    "behind",    "being",      "beings",      "best",       "better",     "between",
    "big",       "both",       "but",         "by",         "c",          "came",
    "can",       "cannot",     "case",        "cases",      "certain",    "certainly",
    "clear",     "clearly",    "come",        "could",      "d",          "did",
    "differ",    "different",  "differently", "do",         "does",       "done",
    "down",      "downed",     "downing",     "downs",      "during",     "e",
    "each",      "early",      "either",      "end",        "ended",      "ending",
    "ends",      "enough",     "even",        "evenly",     "ever",       "every",
    "everybody", "everyone",   "everything",  "everywhere", "f",          "face",
    "faces",     "fact",       "facts",       "far",        "felt",       "few",
    "find",      "finds",      "first",       "for",        "four",       "from",
    "full",      "fully",      "further",     "furthered",  "furthering", "furthers",
    "g",         "gave",       "general",     "generally",  "get",        "gets",
    "give",      "given",      "gives",       "go",         "going",      "good",
    "goods",     "got",        "great",       "greater",    "greatest",   "group",
    "grouped",   "grouping",   "groups",      "h",          "had",        "has",
    "have",      "having",     "he",          "her",        "herself",    "here",
    "high",      "higher",     "highest",     "him",        "himself",    "his",
    "how",       "however",    "i",           "if",         "important",  "in",
    "interest",  "interested", "interesting", "interests",  "into",       "is",
    "it",        "its",        "itself",      "j",          "just",       "k",
    "keep",      "keeps",      "kind",        "knew",       "know",       "known",
    "knows",     "l",          "large",       "largely",    "last",       "later",
    "latest",    "least",      "less",        "let",        "lets",       "like",
    "likely",    "long",       "longer",      "longest",    "m",          "made",
    "make",      "making",     "man",         "many",       "may",        "me",
    "member",    "members",    "men",         "might",      "more",       "most",
    "mostly",    "mr",         "mrs",         "much",       "must",       "my",
    "myself",    "n",          "necessary",   "need",       "needed",     "needing",
    "needs",     "never",      "new",         "newer",      "newest",     "next",
    "no",        "non",        "not",         "nobody",     "noone",      "nothing",
    "now",       "nowhere",    "number",      "numbered",   "numbering",  "numbers",
    "o",         "of",         "off",         "often",      "old",        "older",
    "oldest",    "on",         "once",        "one",        "only",       "open",
    "opened",    "opening",    "opens",       "or",         "order",      "ordered",
    "ordering",  "orders",     "other",       "others",     "our",        "out",
    "over",      "p",          "part",        "parted",     "parting",    "parts",
    "per",       "perhaps",    "place",       "places",     "point",      "pointed",
    "pointing",  "points",     "possible",    "present",    "presented",  "presenting",
    "presents",  "problem",    "problems",    "put",        "puts",       "q",
    "quite",     "r",          "rather",      "really",     "right",      "room",
    "rooms",     "s",          "said",        "same",       "saw",        "say",
    "says",      "second",     "seconds",     "see",        "seem",       "seemed",
    "seeming",   "seems",      "sees",        "several",    "shall",      "she",
    "should",    "show",       "showed",      "showing",    "shows",      "side",
    "sides",     "since",      "small",       "smaller",    "smallest",   "so",
    "some",      "somebody",   "someone",     "something",  "somewhere",  "state",
    "states",    "still",      "such",        "sure",       "t",          "take",
    "taken",     "than",       "that",        "the",        "their",      "them",
    "then",      "there",      "therefore",   "these",      "they",       "thing",
    "things",    "think",      "thinks",      "this",       "those",      "though",
    "thought",   "thoughts",   "three",       "through",    "thus",       "to",
    "today",     "together",   "too",         "took",       "toward",     "turn",
    "turned",    "turning",    "turns",       "two",        "u",          "under",
    "until",     "up",         "upon",        "us",         "use",        "uses",
    "used",      "v",          "very",        "w",          "want",       "wanted",
    "wanting",   "wants",      "was",         "way",        "ways",       "we",
    "well",      "wells",      "went",        "were",       "what",       "when",
    "where",     "whether",    "which",       "while",      "who",        "whole",
    "whose",     "why",        "will",        "with",       "within",     "without",
    "work",      "worked",     "working",     "works",      "would",      "x",
    "y",         "year",       "years",       "yet",        "you",        "young",
    "younger",   "youngest",   "your",        "yours",      "z",
};
constexpr int kStopCount = sizeof kStopWords / sizeof kStopWords[0];
// Guards against a word lost or added by accident. An index stored earlier keeps the stems it was
// built with, so a deliberate change to the list affects newly built indexes alone.
static_assert(kStopCount == 425, "the stop list has 425 words");
constexpr uint32_t kStopBuckets = 1003;

// One link of a bucket's chain. next is an index into stop_words, with -1 as the end, so the table
// needs no allocation.
struct StopEntry {
  uint32_t hash;
  const char* word;
  int32_t next;
};

// The stop list's hash chains, built once; constant afterwards.
struct StopTable {
  std::array<StopEntry, kStopCount> stop_words;
  std::array<int32_t, kStopBuckets> stop_hash;
  StopTable() {
    // -1 marks an empty bucket. 0 would not do, because it is the index of the first stop word.
    stop_hash.fill(-1);
    for (int i = 0; i < kStopCount; ++i) {
      const uint32_t h = text_hash(kStopWords[i]);
      int32_t& head = stop_hash[h % kStopBuckets];
      // The old head has to be saved as next before head is overwritten, or the rest of the chain
      // is lost. New words go to the front: "a" hashes to 97 and heads bucket 97 until another
      // word falls there.
      stop_words[i] = StopEntry{h, kStopWords[i], head};
      head = i;
    }
  }
  // Expects a lower-case, NUL-terminated word and its own text_hash. The hash comparison skips
  // most string compares; the strcmp is still needed, since a different word with an equal hash
  // would otherwise be dropped from the index.
  bool contains(const char* word, uint32_t h) const {
    for (int32_t i = stop_hash[h % kStopBuckets]; i >= 0; i = stop_words[i].next)
      if (stop_words[i].hash == h && std::strcmp(stop_words[i].word, word) == 0) return true;
    return false;
  }
};

const StopTable& stopTable() {
  // A function-local static is built on the first call, and the language makes that initialization
  // thread-safe. The table is const from then on, so lookups need no lock.
  static const StopTable table;
  return table;
}

}  // namespace

// Accepts an ASCII letter followed by letters or digits, the same shape getWord cuts. Null, the
// empty string, "1a" and "a b" give 0. Length is not limited here.
int text_is_word(const char* s) {
  if (s == nullptr || !isLetter(*s)) return 0;
  for (++s; *s != '\0'; ++s)
    if (!isLetter(*s) && !isDigit(*s)) return 0;
  return 1;
}

// Returns character i through the read-ahead buffer. The buffer is refilled when i is a multiple
// of kWindow and at no other position, so callers must read from 0 upwards without skipping. A
// jump into the middle of a window would return characters of the window loaded before. i must be
// below length().
int TextAdt::getCharVal(uint32_t i, char& c) {
  if (i % kWindow == 0) {
    const uint32_t left = length() - i;
    // The last window may be short: with windows of 128, a text of 300 characters reads 128, 128
    // and then 44.
    const uint32_t n = left < kWindow ? left : kWindow;
    if (int rc = readSubArray(i, n, readAheadBuf, 1)) return ADT_TRACE(rc);
  }
  c = readAheadBuf[i % kWindow];
  return 0;
}

// Delivers the next word lower-cased and NUL-terminated, with pos moved past the separator that
// ended it. wordLen 0 with return code 0 means the text is finished. word must hold maxLen bytes,
// the NUL included. Digits before the first letter are skipped, so "2yz" yields "yz".
int TextAdt::getWord(uint32_t& pos, char* word, int maxLen, uint32_t textLen, int& wordLen) {
  char c = 0;
  for (;;) {
    // Skip to a letter.
    for (;;) {
      // Tested before the read, so getCharVal is not called at textLen. An empty text ends here at
      // once.
      if (pos == textLen) {
        wordLen = 0;
        return 0;
      }
      if (int rc = getCharVal(pos++, c)) return ADT_TRACE(rc);
      if (isLetter(c)) break;
    }
    int n = 0;
    word[n++] = lower(c);
    bool tooLong = false;
    while (pos != textLen) {
      if (int rc = getCharVal(pos++, c)) return ADT_TRACE(rc);
      if (!isLetter(c) && !isDigit(c)) break;
      // One byte is kept for the NUL. With a limit of 100, 99 characters fit, and a 100th letter
      // or digit marks the run as too long.
      if (n == maxLen - 1) {
        tooLong = true;
        break;
      }
      word[n++] = lower(c);
    }
    // A word that ended at a separator or at the end of the text is complete. A run that is too
    // long is dropped rather than cut, as a shortened form would be counted as a word the text
    // does not contain.
    if (!tooLong) {
      word[n] = '\0';
      wordLen = n;
      return 0;
    }
    // Dropped whole: the rest of the run too.
    while (pos != textLen) {
      // Without this loop the remainder of the run would be taken for a new word. For 250 letters
      // r, a comma and "rrr", the index gets the single stem "rrr" with count 1. If the text ends
      // inside the run, the outer loop then reports the end.
      if (int rc = getCharVal(pos++, c)) return ADT_TRACE(rc);
      if (!isLetter(c) && !isDigit(c)) break;
    }
  }
}

// Rebuilds the index from the current characters in three stages: getWord feeds stem hashes into
// words_collection, convertWordsToIndex cuts the sorted counts into pages, and sinkIndex moves the
// pages to the store when the text is not local. An error from a stage ends the build and is
// returned.
int TextAdt::BuildInternalIndex() {
  // Must come first: convertWordsToIndex overwrites index_directory without freeing what it
  // pointed to.
  releaseIndex();
  const StopTable& stops = stopTable();
  char word[128];
  uint32_t pos = 0;
  const uint32_t textLen = length();
  for (;;) {
    int wordLen = 0;
    if (int rc = getWord(pos, word, kWordLimit, textLen, wordLen)) return ADT_TRACE(rc);
    if (wordLen == 0) break;
    // The stop list is checked before stemming, on the word as written. A word whose stem merely
    // happens to equal a stop word is still counted.
    if (stops.contains(word, text_hash(word))) continue;
    char* end = nullptr;
    text_stem::stem(word, end);
    // The stem was written over word, so this hash differs from the one used for the stop list.
    // Hashes alone are collected: "connections", "connected" and "connecting" all add to 473670,
    // and two different stems with one hash would share a count.
    if (int rc = words_collection.enterValue(text_hash(word))) return ADT_TRACE(rc);
  }
  in_memory = islocal();
  if (int rc = convertWordsToIndex()) return ADT_TRACE(rc);
  if (in_memory) return 0;
  if (int rc = sinkIndex()) return ADT_TRACE(rc);
  return 0;
}

// Turns the collected counts into pages in ascending hash order. Without words there is no
// directory and no page.
int TextAdt::convertWordsToIndex() {
  const uint32_t n = words_collection.nrEntries();
  // Rounds up: with 200 pairs to a page, 200 stems need 1 page, 201 need 2 and 401 need 3. This
  // also ensures that every page receives at least one pair, which pairs[m - 1] below relies on.
  const uint32_t pages = (n + kPairsPerPage - 1) / kPairsPerPage;
  index_nr_elements = n;
  index_nr_pages = pages;
  index_directory = nullptr;
  if (pages > 0) {
    index_directory = new (std::nothrow) DirectoryEntry[pages];
    w_assert_at(index_directory != nullptr, "text_index", __LINE__);
    // Page pointers start as null, so a build that stops halfway leaves no undefined pointer in
    // the directory.
    for (uint32_t k = 0; k < pages; ++k) index_directory[k] = DirectoryEntry{0, TV_Oid(), nullptr};
  }
  words_collection.prepareSorted();
  uint32_t placed = 0;
  for (uint32_t k = 0; k < pages; ++k) {
    auto* page = new (std::nothrow) IndexPage;
    if (page == nullptr) {
      words_collection.done();
      return ADT_SAVE_ERROR(adtFAILURE);
    }
    // Clears the unused pairs too, so a partly filled page holds zeros there instead of leftover
    // memory.
    std::memset(page, 0, sizeof *page);
    const uint32_t m = n - placed < kPairsPerPage ? n - placed : kPairsPerPage;
    for (uint32_t i = 0; i < m; ++i) words_collection.getNextSorted(page->pairs[i]);
    page->nr_pairs = m;
    placed += m;
    index_directory[k].page = page;
    // Pairs arrive sorted, so the last one has the page's largest hash. A lookup can pick its page
    // from the directory, without reading pages that cannot hold the hash.
    index_directory[k].last_hash = page->pairs[m - 1].value;
  }
  words_collection.done();
  return 0;
}

// Writes the pages in directory order and stores the new record's id in each entry. With no pages
// the loop is skipped, so a missing access object matters only when there is something to write.
int TextAdt::sinkIndex() {
  AdtAccess* access = getAccessPtr();
  const TV_Fid master = getMasterFid();
  char bytes[kPageBytes];
  for (uint32_t k = 0; k < index_nr_pages; ++k) {
    DirectoryEntry& e = index_directory[k];
    toRecord(*e.page, bytes);
    bool compressed = false;
    if (access == nullptr || access->createRec(master, bytes, kPageBytes, e.page_oid, false,
                                               compressed, nullptr, 0) != 0) {
      // The pages not yet written stay in memory: the value is released
      // whole by its reset.
      for (uint32_t j = k; j < index_nr_pages; ++j) {
        // Frees page k and those after it. Earlier pages were freed when their records were
        // written, so no entry holds a page pointer after the failure.
        delete index_directory[j].page;
        index_directory[j].page = nullptr;
      }
      return ADT_REPORT(adtFAILURE, "an index page record could not be written");
    }
    // The record now holds the page. A null pointer beside a set page_oid marks a page that has to
    // be read from the store.
    delete e.page;
    e.page = nullptr;
  }
  return 0;
}
