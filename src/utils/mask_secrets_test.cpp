// The password masking of statement texts: quoted and bare passwords,
// several in one text, and the words that only look like IDENTIFIED BY.
#include "mask_secrets.h"

#include <gtest/gtest.h>

namespace {

TEST(MaskSecrets, WhatFollowsIdentifiedByIsMasked) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {"create user bob identified by 'secret'", "create user bob identified by '********'"},
      {"alter user x IDENTIFIED\n  By pw2 with y", "alter user x IDENTIFIED\n  By ******** with y"},
      {"identified by \"q\"", "identified by \"********\""},
      {"identified by 'a''b' x", "identified by '********' x"},
      {"identified by 'unterminated", "identified by '********'"},
      {"a identified by p1, b identified by p2)",
       "a identified by ********, b identified by ********)"},
      {"unidentified by x", "unidentified by x"},
      {"identifiedby x", "identifiedby x"},
      {"identified bypass", "identified bypass"},
      {"identified by", "identified by"},
      {"select 1", "select 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.text), c.masked) << c.text;
  EXPECT_EQ(MaskSecrets(nullptr), "");
}

}  // namespace
