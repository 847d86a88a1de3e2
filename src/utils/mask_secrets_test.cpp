// The password masking of statement texts: quoted and bare passwords,
// several in one text, the words that only look like IDENTIFIED BY, and
// the passwords of a statement in what is said of it.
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

// What is said about a statement (a parse error's token, a log line) loses
// the statement's passwords wherever they stand, quoted or not.
TEST(MaskSecrets, ThePasswordsOfAStatementAreMaskedInWhatIsSaidOfIt) {
  const struct {
    const char* statement;
    const char* text;
    const char* masked;
  } cases[] = {
      {"alter user b identified by 'hunter2", "at or near <hunter2>: parse error",
       "at or near <********>: parse error"},
      {"create user b identified by pw x", "near <pw> and pw again",
       "near <********> and ******** again"},
      {"identified by 'a''b'", "token <a'b>, written 'a''b'",
       "token <********>, written '********'"},
      {"identified by abc, identified by abcdef", "abcdef abc", "******** ********"},
      {"select pw from t", "near <pw>", "near <pw>"},
      {"identified by", "identified by", "identified by"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecretsOf(c.statement, c.text), c.masked) << c.text;
  EXPECT_EQ(MaskSecretsOf(nullptr, "text"), "text");
}

}  // namespace
