// The database-name and metadata handlers over the session's catalog
// facade, each in the request's transaction (AutoTx): a failed step aborts
// that transaction, the client's explicit one too.
#include "catalog_requests.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "auto_tx.h"
#include "client_desc.h"
#include "error.h"
#include "error_manager.h"
#include "facade/session_catalog.h"
#include "sql/driver/query.h"
#include "qv_reply.h"
#include "qv_text.h"
#include "save_error.h"
#include "storage/catalog_ops.h"
#include "tarvthread.h"

namespace {

tarvthread_t& requestSession() {
  return *static_cast<tarvthread_t*>(bpthread_t::me()->as_pthread());
}

// The session's catalog facade, or null with "Database not open." recorded
// when no database is open.
SessionCatalog* openCatalog(ClientDesc& d, int line) {
  auto* facade = dynamic_cast<SessionCatalog*>(d.catObj);
  if (facade == nullptr) saveError(tarvDB_NOT_OPEN, __FILE_NAME__, line);
  return facade;
}

using NameList = std::unique_ptr<dbNameReply, void (*)(dbNameReply*)>;
using MetaRecord = std::unique_ptr<metaDataReply, void (*)(metaDataReply*)>;

NameList newNameList() { return NameList(new dbNameReply(), QV_DbNamesRepl_t::Free); }
MetaRecord newMetaRecord() { return MetaRecord(new metaDataReply(), QV_MetaDataRepl_t::Free); }

// The end of the request skeleton: the error reply when an error is
// recorded (the data built is dropped, nothing committed), else the commit
// of the request's own transaction and the reply made by make.
template <typename Make>
QV_Data_t* finish(ClientDesc& d, AutoTx& tx, Make make) {
  BaseErrorManager* em = d.GetErrMan();
  tarvthread_t& t = requestSession();
  if (em->GetInternalErrorCode() != 0) {
    d.xd = t.xct();
    return em->CreateResponse();
  }
  em->Reset();
  // A commit that fails is the request's error, never a success.
  if (tx.Commit() != 0) {
    d.xd = t.xct();
    return em->CreateResponse();
  }
  d.xd = t.xct();
  return make();
}

// The metadata of the open database into record: 0 or the error code.
int readMetaData(ClientDesc& d, metaDataReply& record) {
  SessionCatalog* facade = openCatalog(d, __LINE__);
  if (facade == nullptr) return tarvDB_NOT_OPEN;
  return facade->getMetaData(record);
}

// Runs one statement of the Java request as the query driver runs any.
void runStatement(const std::string& text) {
  Query query;
  query.InitQuery(text.c_str(), false);
  if (const int code = query.Execute()) abortRequestAfter(code, __FILE_NAME__, __LINE__);
}

}  // namespace

bool plainSqlName(const char* name) {
  if (name == nullptr || !std::isalpha(static_cast<unsigned char>(*name))) return false;
  size_t n = 0;
  for (const char* p = name; *p != '\0'; ++p, ++n) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (n == 79 || !(std::isalnum(c) || c == '_')) return false;
  }
  return true;
}

QV_Data_t* QVgetDbName_Action(int) {
  ClientDesc& d = *requestSession().GetClientDesc();
  AutoTx tx;
  std::string name;
  if (tx.Begin() == 0) {
    char buffer[96];
    SessionCatalog* facade = openCatalog(d, __LINE__);
    int code = facade == nullptr ? tarvDB_NOT_OPEN : facade->getDbName(buffer);
    if (code != 0) {
      abortRequestAfter(code, __FILE_NAME__, __LINE__);
    } else {
      name = buffer;
    }
  }
  return finish(d, tx, [&]() -> QV_Data_t* {
    NameList list = newNameList();
    if (!QV_DbNamesRepl_t::Append(list.get(), name.c_str())) return nullptr;
    return new QV_DbNamesRepl_t(list.release());
  });
}

QV_Data_t* QVgetAllDbNames_Action(int) {
  ClientDesc& d = *requestSession().GetClientDesc();
  AutoTx tx;
  NameList list = newNameList();
  if (tx.Begin() == 0) {
    // Without an open database the global catalog is opened for the
    // request alone; the session is left without a catalog, as it was.
    std::unique_ptr<SessionCatalog> temporary;
    auto* facade = dynamic_cast<SessionCatalog*>(d.catObj);
    if (facade == nullptr) {
      temporary = std::make_unique<SessionCatalog>();
      facade = temporary.get();
      d.catObj = facade;
      (void)facade->openDb(GlobalCatName);
    }
    const int code = facade->getAllDbNames(*list);
    if (temporary != nullptr) {
      (void)temporary->closeDb(true);
      // Cleared before the object goes: nothing may find a deleted catalog.
      d.catObj = nullptr;
      temporary.reset();
    }
    if (code != 0) abortRequestAfter(code, __FILE_NAME__, __LINE__);
  }
  return finish(d, tx, [&]() -> QV_Data_t* { return new QV_DbNamesRepl_t(list.release()); });
}

QV_Data_t* QVgetMetaData_Action(int) {
  ClientDesc& d = *requestSession().GetClientDesc();
  AutoTx tx;
  MetaRecord record = newMetaRecord();
  if (tx.Begin() == 0) {
    if (const int code = readMetaData(d, *record)) abortRequestAfter(code, __FILE_NAME__, __LINE__);
  }
  return finish(d, tx, [&]() -> QV_Data_t* { return new QV_MetaDataRepl_t(record.release()); });
}

QV_Data_t* QVgetJavaMetaData_Action(QV_TextBody_t<22>* request, int) {
  tarvthread_t& t = requestSession();
  ClientDesc& d = *t.GetClientDesc();
  BaseErrorManager* em = d.GetErrMan();
  const char* given = request->GetText();
  const std::string name = given != nullptr ? given : "";
  // The name goes into statements: only a plain name can stand there
  // without changing what they do.
  if (!plainSqlName(name.c_str())) {
    saveError(sqlErrorInvalidCatalogName, __FILE_NAME__, __LINE__);
    ExplainError() << "a metadata request names one database: letters, digits and underscores";
    d.xd = t.xct();
    return em->CreateResponse();
  }
  if (d.verboseLevel > 0) std::cout << "Database is : " << name << '\n';

  std::unique_ptr<QV_Data_t> pending;
  // The statements refuse an open while a database is open: the session's
  // own is closed first, as an open of another database closes it.
  if (d.catObj != nullptr) runStatement(std::string("close db ") + d.catObj->name());
  if (em->GetInternalErrorCode() == 0) runStatement("open db " + name);
  if (em->GetInternalErrorCode() != 0) {
    pending.reset(em->CreateResponse());
  } else {
    em->Reset();
  }
  MetaRecord record = newMetaRecord();
  AutoTx tx;
  if (tx.Begin() == 0) {
    if (const int code = readMetaData(d, *record)) abortRequestAfter(code, __FILE_NAME__, __LINE__);
  }
  if (em->GetInternalErrorCode() != 0) {
    // The metadata's error replaces the open's: without an open database
    // it is "Database not open.".
    pending.reset(em->CreateResponse());
    d.xd = t.xct();
    return pending.release();
  }
  em->Reset();
  if (pending != nullptr) {
    d.xd = t.xct();
    return pending.release();
  }
  if (tx.Commit() != 0) {
    d.xd = t.xct();
    return em->CreateResponse();
  }
  pending = std::make_unique<QV_MetaDataRepl_t>(record.release());
  d.xd = t.xct();
  runStatement("close db " + name);
  if (em->GetInternalErrorCode() != 0) return em->CreateResponse();
  em->Reset();
  return pending.release();
}
