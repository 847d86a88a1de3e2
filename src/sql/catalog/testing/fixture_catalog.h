// A fixture backend of the SQL layer's catalog facade, for the tests of the
// facade, the checker and the optimizer: relations held by name with their
// attributes, partitioning, stores and system flag; the cluster's figures;
// the answers of the rights checks; and every call that asks a right or
// changes something (grants, accounts, revokes, plans, transactions) as one
// line. Installed as the facade's backend for the scope that holds it.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sql/catalog/acat.h"
#include "save_error.h"
#include "string_array.h"

namespace acat_testing {

class FixtureCatalog : public AcatBackend {
 public:
  struct Relation {
    ExtentRec rec;
    std::vector<AttrRec> attrs;
    PartRec part = PartRec::null;
    bool catalog = false;
    // Store names by key ("<attribute>.<i>").
    std::map<std::string, std::string> stores;

    // A new attribute of type t at the next position (its attrId).
    AttrRec& add(const char* name, const AdtInfo::AttrType& t, int length = 4) {
      AttrRec a;
      std::snprintf(a.name, sizeof a.name, "%s", name);
      a.type = t;
      a.length = length;
      a.attrId = static_cast<uint32_t>(attrs.size());
      a.offset = 8 + 4 * static_cast<int32_t>(attrs.size());
      attrs.push_back(a);
      rec.attrCnt = static_cast<int32_t>(attrs.size());
      return attrs.back();
    }
  };

  FixtureCatalog() { Acat_t::set_backend(this); }
  ~FixtureCatalog() override { Acat_t::set_backend(nullptr); }
  FixtureCatalog(const FixtureCatalog&) = delete;
  FixtureCatalog& operator=(const FixtureCatalog&) = delete;

  // Relation name with objects tuples.
  Relation& relation(const char* name, int objects = 0) {
    Relation& r = relations[name];
    std::snprintf(r.rec.name, sizeof r.rec.name, "%s", name);
    r.rec.objCnt = objects;
    return r;
  }

  bool catalog_open() override { return open; }
  int extent(const char* rel, ExtentRec& rec) override {
    const Relation* r = find(rel);
    if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    rec = r->rec;
    return 0;
  }
  int attribute(const char* rel, const char* attr, AttrRec& rec) override {
    const Relation* r = find(rel);
    if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    for (const AttrRec& a : r->attrs)
      if (std::strcmp(a.name, attr) == 0) {
        rec = a;
        return 0;
      }
    return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
  }
  // The view answer from the relation's record; the fixture keeps no view
  // texts and makes no relations (the backend's refusals).
  int is_view(const char* rel, bool& answer) override {
    answer = false;
    if (failing_view_lookups.count(rel) != 0)
      return saveError(tarvEXT_CAT_CORRUPT, __FILE_NAME__, __LINE__);
    const Relation* r = find(rel);
    if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    answer = r->rec.isView != 0;
    return 0;
  }
  int nth_attribute(ExtentRec& rel, int n, AttrRec& rec) override {
    const Relation* r = find(rel.name);
    if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    if (failing_positions.count(n) != 0 || n < 0 || n >= static_cast<int>(r->attrs.size()))
      return saveError(tarvATTR_NOT_FOUND, __FILE_NAME__, __LINE__);
    rec = r->attrs[static_cast<size_t>(n)];
    return 0;
  }
  int partitioning(const char* rel, PartRec& rec) override {
    const Relation* r = find(rel);
    if (r == nullptr) {
      // A real catalog may have written part of the record before failing.
      rec.numParts = 99;
      return saveError(tarvFILE_NOT_FOUND, __FILE_NAME__, __LINE__);
    }
    rec = r->part;
    return 0;
  }
  int attribute_store(const char* rel, const char* key, char* store, int size) override {
    const Relation* r = find(rel);
    if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    auto it = r->stores.find(key);
    if (it == r->stores.end()) return saveError(tarvSTORE_NOT_FOUND, __FILE_NAME__, __LINE__);
    std::snprintf(store, static_cast<size_t>(size), "%s", it->second.c_str());
    return 0;
  }
  int is_catalog_relation(const char* rel, bool& answer) override {
    const Relation* r = find(rel);
    if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    answer = r->catalog;
    return 0;
  }
  // The attributes that carry an index.
  int index_count(const char* rel, int& count) override {
    const Relation* r = find(rel);
    if (r == nullptr) return saveError(tarvEXT_NOT_FOUND, __FILE_NAME__, __LINE__);
    count = 0;
    for (const AttrRec& a : r->attrs) count += a.idx.type != IndexRec::NoIndex ? 1 : 0;
    return call(std::string("index_count ") + rel);
  }

  unsigned data_disks() override { return disks; }
  int data_servers() override { return servers; }
  unsigned local_memory(int node) override {
    memory_asked.push_back(node);
    return memory;
  }
  int verbose_level() override { return verbose; }
  int grantor(std::string& name) override {
    if (user.empty()) return saveError(tarvNO_USER, __FILE_NAME__, __LINE__);
    name = user;
    return 0;
  }

  int has_privilege(const char* table, ePrivilegeType p, bool& answer) override {
    return ask("has " + std::string(p.GetName()) + " " + table, answer);
  }
  int can_grant(const char* table, const char* privilege, bool& answer) override {
    return ask(std::string("can_grant ") + privilege + " " + table, answer);
  }
  int may(Right r, const char* name, bool& answer) override {
    static const char* const kNames[] = {"create_db",   "drop_db",      "create_table",
                                         "drop_table",  "create_index", "drop_index",
                                         "create_user", "alter_user",   "drop_user"};
    std::string line = kNames[static_cast<int>(r)];
    if (name != nullptr) line += std::string(" ") + name;
    return ask(line, answer);
  }
  int grant(const char* grantee, const char* table, const char* privilege, bool option) override {
    return call(std::string("grant ") + grantee + " " + table + " " + privilege +
                (option ? " with grant option" : ""));
  }
  int revoke_cached(const char* table, const StringArray& grantees, const StringArray& privileges,
                    bool& handled) override {
    handled = cache_only.count(table) != 0;
    if (!handled) return 0;
    std::string line = std::string("revoke_cached ") + table;
    for (int i = 0; i < privileges.GetCount(); ++i)
      line += std::string(" ") + privileges[i].String();
    line += " from";
    for (int i = 0; i < grantees.GetCount(); ++i) line += std::string(" ") + grantees[i].String();
    return call(line);
  }
  int grants_changed(const char* table) override {
    return call(std::string("grants_changed ") + table);
  }
  // The password is kept apart from the lines, as the account store alone
  // sees it.
  int create_user(const char* name, const char* password, bool case_kept) override {
    passwords.push_back(password != nullptr ? password : "(null)");
    cases_kept.push_back(case_kept);
    return call(std::string("create_user ") + name);
  }
  int change_password(const char* name, const char* password, bool case_kept) override {
    passwords.push_back(password != nullptr ? password : "(null)");
    cases_kept.push_back(case_kept);
    return call(std::string("change_password ") + name);
  }
  int drop_user(const char* name) override { return call(std::string("drop_user ") + name); }

  int run_plan(const char* text) override {
    plans.emplace_back(text);
    return call("run_plan");
  }
  // A one-node plan: kept whole in simple_plans, its call line named by
  // the node's keyword, so that fail_on can pick one kind of node.
  int run_simple_plan(const char* text) override {
    simple_plans.emplace_back(text);
    const std::string t = text;
    return call("run_simple_plan " + t.substr(0, t.find_first_of(" \n")));
  }
  // A statement's plan: kept in plans, its result named statement_result.
  int run_statement_plan(const char* text, char* result, int length) override {
    plans.emplace_back(text);
    std::snprintf(result, static_cast<size_t>(length), "%s", statement_result.c_str());
    return call("run_statement_plan");
  }
  int begin() override { return call("begin"); }
  int commit(bool durable) override { return call(durable ? "commit" : "commit unforced"); }
  int abort() override { return call("abort"); }

  std::map<std::string, Relation> relations;
  bool open = true;  // a database is open
  unsigned disks = 1;
  int servers = 1;
  unsigned memory = 1000;
  std::vector<int> memory_asked;
  int verbose = 0;
  std::string user = "BOB";
  // The answers of the rights checks by line; a line not listed is refused.
  std::set<std::string> granted;
  std::set<std::string> cache_only;
  std::set<int> failing_positions;
  // Relations whose "is it a view" lookup fails (10, recorded).
  std::set<std::string> failing_view_lookups;
  std::vector<std::string> calls;
  std::vector<std::string> passwords;
  // Whether each of them was given with its letter case kept.
  std::vector<bool> cases_kept;
  std::vector<std::string> plans;
  std::vector<std::string> simple_plans;
  std::string statement_result;
  // A call whose line starts with fail_on fails with fail_code (recorded).
  std::string fail_on;
  int fail_code = tarvFAILURE;

 private:
  const Relation* find(const char* name) const {
    if (name == nullptr) return nullptr;
    auto it = relations.find(name);
    return it != relations.end() ? &it->second : nullptr;
  }
  int call(const std::string& line) {
    calls.push_back(line);
    if (!fail_on.empty() && line.rfind(fail_on, 0) == 0)
      return saveError(fail_code, __FILE_NAME__, __LINE__);
    return 0;
  }
  int ask(const std::string& line, bool& answer) {
    answer = granted.count(line) != 0;
    if (int e = call(line)) {
      // A failing check still answers, as a broken catalog might.
      answer = true;
      return e;
    }
    return 0;
  }
};

}  // namespace acat_testing
