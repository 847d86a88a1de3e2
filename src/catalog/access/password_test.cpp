// Password encoding and its check: the stored yescrypt text, the letter-case
// fold, every byte counting, refused passwords, texts that never match (and
// cost no derivation), the cost setting, the dummy text, and the hasher's
// workers: a derivation never stalls the other cooperative threads, and no
// more than the queue's bound run at once.
#include "access/password.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "access/password_hasher.h"
#include "save_error.h"
#include "sthread.h"
#include "sthread_test_util.h"

namespace {

class Passwords : public testing::Test {
 protected:
  void SetUp() override { setPasswordCost(1); }
  void TearDown() override {
    setPasswordCost(0);
    clearError();
  }

  static std::string encode(const char* password) {
    std::string out;
    EXPECT_EQ(EncodePassword(out, password), 0) << password;
    return out;
  }
};

TEST_F(Passwords, StoredTextIsASaltedYescryptTextThatVerifies) {
  const std::string longest(kMaxPasswordBytes, 'k');
  for (const char* pw : {"s3cret", "a", "PW", longest.c_str()}) {
    SCOPED_TRACE(std::string(pw).substr(0, 16));
    const std::string a = encode(pw), b = encode(pw);
    EXPECT_EQ(a.rfind("$y$", 0), 0u) << a;
    EXPECT_NE(a, pw);
    if (std::string(pw).size() >= 6) {
      EXPECT_EQ(a.find(pw), std::string::npos) << "the password shows in its stored text";
    }
    EXPECT_TRUE(usablePasswordText(a.c_str()));
    EXPECT_NE(a, b) << "two encodings share a salt";
    EXPECT_EQ(VerifyPassword(a.c_str(), pw), 0);
    EXPECT_EQ(VerifyPassword(b.c_str(), pw), 0);
  }
}

TEST_F(Passwords, EmptyAndOverlongPasswordsAreRefused) {
  const std::string over(kMaxPasswordBytes + 1, 'k');
  for (const char* pw : {"", over.c_str(), static_cast<const char*>(nullptr)}) {
    std::string out = "left over";
    EXPECT_EQ(EncodePassword(out, pw), tarvFAILURE);
    EXPECT_TRUE(out.empty());
    clearError();
  }
  // Nor does such a password ever match, whatever is stored.
  const std::string stored = encode("k");
  const uint64_t before = PasswordHasher::derivations();
  EXPECT_EQ(VerifyPassword(stored.c_str(), ""), 1);
  EXPECT_EQ(VerifyPassword(stored.c_str(), over.c_str()), 1);
  EXPECT_EQ(PasswordHasher::derivations(), before);
}

TEST_F(Passwords, OnlyAsciiLetterCaseIsFoldedAndEveryByteCounts) {
  const std::string thirty(30, 'x');
  struct Case {
    std::string set, given;
    bool matches;
  } cases[] = {
      {"_system/PW", "_SYSTEM/pw", true},
      {"MiXeD", "mixed", true},
      {"secret", "secreT", true},
      {"secret", "secret2", false},
      {"secret", "secre", false},
      {thirty + "A", thirty + "B", false},  // the 31st character counts
      {thirty + "A", thirty, false},
      {"pw ", "pw", false},                               // a trailing blank is part of it
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89", false},  // no fold beyond ASCII
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9T\xc3\xa9", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set + " / " + c.given);
    const std::string stored = encode(c.set.c_str());
    EXPECT_EQ(VerifyPassword(stored.c_str(), c.given.c_str()) == 0, c.matches);
  }
}

// A password whose case is kept is hashed as given, its text marked: only
// the same bytes match it, while a text stored without the mark keeps its
// fold. A marked text damaged past its mark matches nothing.
TEST_F(Passwords, AKeptCaseCountsAtEveryCheck) {
  std::string kept;
  ASSERT_EQ(EncodePassword(kept, "MiXeD", true), 0);
  EXPECT_EQ(kept.rfind("=$y$", 0), 0u) << kept;
  EXPECT_TRUE(usablePasswordText(kept.c_str()));
  const struct {
    const char* given;
    bool matches;
  } cases[] = {{"MiXeD", true}, {"mixed", false}, {"MIXED", false}, {"MiXeD ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(VerifyPassword(kept.c_str(), c.given) == 0, c.matches);
  }
  // The same hash without its mark is checked under the fold: it was made
  // of other bytes than the fold gives, and matches none of them.
  EXPECT_NE(VerifyPassword(kept.c_str() + 1, "MiXeD"), 0);
  const std::string folded = encode("MiXeD");
  EXPECT_EQ(VerifyPassword(folded.c_str(), "mixed"), 0);
  EXPECT_FALSE(usablePasswordText(("==" + kept.substr(1)).c_str()));
  EXPECT_FALSE(usablePasswordText("="));
}

TEST_F(Passwords, TextsOfOtherFormsNeverMatchAndCostNoDerivation) {
  // The password's hash under another method of the same library: a sound
  // text, but not one this system writes.
  crypt_data data{};
  const std::string sha = crypt_rn("SECRET", "$6$saltsaltsalt$", &data, sizeof data);
  const std::string good = encode("secret");
  const std::vector<std::string> stored = {
      "",
      "*0",
      "*1",
      "ff0a1b2c3d4e5f60718293",  // the old 22-digit form
      "ff0a1b2c3d4e5f6071829",
      sha,
      "$y$",
      "$y$zzzz$nonsense",
      good.substr(1),
      "$Y$" + good.substr(3),
  };
  const uint64_t before = PasswordHasher::derivations();
  for (const std::string& s : stored) {
    SCOPED_TRACE(s);
    EXPECT_FALSE(usablePasswordText(s.c_str()));
    EXPECT_EQ(VerifyPassword(s.c_str(), "secret"), 1);
  }
  EXPECT_EQ(VerifyPassword(nullptr, "secret"), 1);
  EXPECT_EQ(PasswordHasher::derivations(), before);
}

TEST_F(Passwords, AStoredTextChangedAnywhereNoLongerMatches) {
  const std::string good = encode("secret");
  // The salt field and the last hash character.
  for (size_t at : {good.find('$', 3) + 2, good.size() - 1}) {
    std::string bad = good;
    bad[at] = bad[at] == 'A' ? 'B' : 'A';
    SCOPED_TRACE(bad);
    EXPECT_EQ(VerifyPassword(bad.c_str(), "secret"), 1);
  }
  EXPECT_EQ(VerifyPassword((good + "x").c_str(), "secret"), 1);
  // A cut text is no prefix match: the hash must be whole.
  EXPECT_EQ(VerifyPassword(good.substr(0, good.size() - 1).c_str(), "secret"), 1);
  EXPECT_EQ(VerifyPassword(good.substr(0, good.size() - 20).c_str(), "secret"), 1);
  // Parameters of no cost this system writes (refused by the library, or
  // of a derivation far beyond the highest cost) are never hashed.
  const uint64_t before = PasswordHasher::derivations();
  const std::string tail = good.substr(good.find('$', 3));
  for (const char* params : {"zz", "jKT", "j7z", "j75j75"}) {
    const std::string bad = std::string("$y$") + params + tail;
    SCOPED_TRACE(bad);
    EXPECT_FALSE(usablePasswordText(bad.c_str()));
    EXPECT_EQ(VerifyPassword(bad.c_str(), "secret"), 1);
  }
  EXPECT_EQ(PasswordHasher::derivations(), before);
}

TEST_F(Passwords, TheCostIsASettingAndShowsInTheStoredText) {
  EXPECT_EQ(passwordCost(), 1);
  const std::string light = encode("secret");
  setPasswordCost(3);
  EXPECT_EQ(passwordCost(), 3);
  const std::string heavier = encode("secret");
  // "$y$" then the parameters up to the next '$'.
  auto params = [](const std::string& s) { return s.substr(3, s.find('$', 3) - 3); };
  EXPECT_NE(params(light), params(heavier));
  // Each verifies under its own parameters, whatever the current cost.
  EXPECT_EQ(VerifyPassword(light.c_str(), "secret"), 0);
  for (int bad : {-1, 12, 100}) {
    setPasswordCost(bad);
    EXPECT_EQ(passwordCost(), 3) << bad;
  }
  setPasswordCost(0);
  EXPECT_EQ(passwordCost(), kDefaultPasswordCost);  // the test runs without the setting
}

TEST_F(Passwords, TheDummyTextMatchesNothingAtTheCostOfOneDerivation) {
  const std::string& dummy = dummyPasswordText();
  EXPECT_TRUE(usablePasswordText(dummy.c_str()));
  const uint64_t before = PasswordHasher::derivations();
  for (const char* pw : {"secret", "a", "_SYSTEM"}) EXPECT_EQ(VerifyPassword(dummy.c_str(), pw), 1);
  EXPECT_EQ(PasswordHasher::derivations(), before + 3);
  // It follows the cost, so it costs what a new stored text costs.
  const std::string light = dummy;
  setPasswordCost(2);
  EXPECT_NE(dummyPasswordText(), light);
  EXPECT_EQ(dummyPasswordText().substr(0, 6), encode("x").substr(0, 6));
}

TEST_F(Passwords, OtherThreadsRunWhileADerivationIsAwaited) {
  // A cost whose derivation takes many milliseconds.
  setPasswordCost(6);
  bool done = false;
  int others = 0;
  fn_thread_t hasher([&] {
    std::string out;
    EXPECT_EQ(EncodePassword(out, "secret"), 0);
    done = true;
  });
  fn_thread_t other([&] {
    while (!done) {
      ++others;
      sthread_t::yield();
    }
  });
  W_COERCE(hasher.fork());
  W_COERCE(other.fork());
  W_COERCE(hasher.wait());
  W_COERCE(other.wait());
  // Derived in place, the other thread would have run at most once before
  // the derivation began.
  EXPECT_GT(others, 100);
}

TEST_F(Passwords, NoMoreThanTheQueueBoundRunAtOnce) {
  constexpr int kThreads = PasswordHasher::kQueueBound + 4;
  int finished = 0, most = 0;
  std::vector<std::unique_ptr<fn_thread_t>> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(std::make_unique<fn_thread_t>([&] {
      std::string out;
      EXPECT_EQ(EncodePassword(out, "secret"), 0);
      EXPECT_EQ(VerifyPassword(out.c_str(), "SECRET"), 0);
      ++finished;
    }));
  }
  fn_thread_t watch([&] {
    while (finished < kThreads) {
      most = std::max(most, PasswordHasher::instance().inFlight());
      sthread_t::yield();
    }
  });
  for (auto& t : threads) W_COERCE(t->fork());
  W_COERCE(watch.fork());
  for (auto& t : threads) W_COERCE(t->wait());
  W_COERCE(watch.wait());
  EXPECT_EQ(finished, kThreads);
  EXPECT_EQ(most, PasswordHasher::kQueueBound);
  EXPECT_EQ(PasswordHasher::instance().inFlight(), 0);
}

}  // namespace
