// Tests of AdtKey: keys pointing into a value, owned copies, refilling a key
// and what each refill releases.
#include "adt_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

TEST(AdtKey, EmptyKeyOwnsNothing) {
  AdtKey k;
  EXPECT_EQ(k.getType(), AdtKey::_UnknownKey);
  EXPECT_EQ(k.getLen(), 0);
  EXPECT_EQ(k.getValue(), nullptr);
  EXPECT_FALSE(k.ownsValue());
}

TEST(AdtKey, SetPointsAtTheBytesWithoutACopy) {
  int32_t v = 42;
  AdtKey k(AdtKey::_IntKey, 4, &v, false);
  EXPECT_EQ(k.getType(), AdtKey::_IntKey);
  EXPECT_EQ(k.getLen(), 4);
  EXPECT_EQ(k.getValue(), reinterpret_cast<const char*>(&v));
  EXPECT_FALSE(k.ownsValue());
  v = 7;  // the key sees the value as it is now
  int32_t seen;
  std::memcpy(&seen, k.getValue(), 4);
  EXPECT_EQ(seen, 7);
}

TEST(AdtKey, CopyOwnsItsBytesAndRefillsReleaseThem) {
  // A key that owns malloc'ed bytes releases them on every refill and at its
  // end; the sanitizer build reports a leak or a double free here.
  const char text[] = "fifty bytes of a string longer than forty bytes....";
  int32_t v = 1;
  AdtKey k;
  k.set(AdtKey::_IntKey, 4, &v, false);
  k.copy(AdtKey::_StringKey, 40, text);  // releases nothing: nothing was owned
  EXPECT_TRUE(k.ownsValue());
  EXPECT_NE(k.getValue(), text);
  EXPECT_EQ(std::memcmp(k.getValue(), text, 40), 0);
  k.copy(AdtKey::_StringKey, 10, text + 5);  // releases the first copy
  EXPECT_EQ(k.getLen(), 10);
  EXPECT_EQ(std::memcmp(k.getValue(), text + 5, 10), 0);

  char* owned = static_cast<char*>(std::malloc(16));
  std::memset(owned, 'x', 16);
  k.set(AdtKey::_IntKey, 16, owned, true);  // releases the second copy, owns this
  EXPECT_EQ(k.getValue(), owned);
  EXPECT_TRUE(k.ownsValue());

  AdtKey other;
  other.copy(k);
  EXPECT_NE(other.getValue(), k.getValue());
  EXPECT_EQ(other.getLen(), 16);
  EXPECT_EQ(std::memcmp(other.getValue(), owned, 16), 0);
  k.set(AdtKey::_IntKey, 4, &v, false);  // releases `owned`
  EXPECT_FALSE(k.ownsValue());
  other.copy(other);  // a copy of itself keeps its bytes
  EXPECT_EQ(other.getValue()[15], 'x');
}

TEST(AdtKey, ACopyOfNoBytesIsOwnedAndEmpty) {
  AdtKey k;
  k.copy(AdtKey::_StringKey, 0, nullptr);
  EXPECT_TRUE(k.ownsValue());
  EXPECT_NE(k.getValue(), nullptr);
  EXPECT_EQ(k.getLen(), 0);
}

}  // namespace
