// Passwords in their stored form, the PASSWORD column of SYS_AUTHENTICATE: a
// salted one-way yescrypt text made by libxcrypt ("$y$", the parameters, the
// salt and the hash), never the password itself. Passwords are compared
// under the ASCII upper-case fold (a-z only), and every byte of them counts;
// one whose letter case counts (quoted where it was set) has its text
// marked by a leading "=" and is compared as given.
// The key derivations run on the password hasher's workers
// (password_hasher.h), so a caller on a cooperative thread waits without
// holding up the other threads.
#pragma once

#include <cstddef>
#include <string>

// A password is 1 to kMaxPasswordBytes bytes.
constexpr size_t kMaxPasswordBytes = 256;

// The cost of new encodings, yescrypt's count from 1 to 11 (each step about
// doubles time and memory): the setting TARV_PASSWORD_COST when it names
// one, else kDefaultPasswordCost.
constexpr int kDefaultPasswordCost = 5;
int passwordCost();
// Replaces the cost for this process (tests use a light one); 0 goes back
// to the setting. A cost outside 1 to 11 is ignored.
void setPasswordCost(int cost);

// out = the stored text of password, with a fresh salt; with caseKept its
// letter case counts at every later check. 0, or tarvFAILURE (recorded)
// for an empty password, one over kMaxPasswordBytes or a derivation that
// failed; out is then empty.
int EncodePassword(std::string& out, const char* password, bool caseKept = false);

// 0 when password matches the stored text, 1 otherwise. Only a text that
// begins "$y$" (after the mark of a kept case, "=") and that the library
// accepts as a setting is hashed; any
// other text, and a password the encoding would refuse, never matches and
// runs no derivation. The comparison takes the same time wherever the texts
// differ.
int VerifyPassword(const char* stored, const char* password);

// Whether VerifyPassword would hash against the stored text.
bool usablePasswordText(const char* stored);

// A text no password matches that costs the same derivation as a stored
// one of the current cost: a login that has no one account to check is
// verified against it, so its timing tells nothing.
const std::string& dummyPasswordText();
