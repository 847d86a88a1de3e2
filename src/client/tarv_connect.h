// The public client interface: TarvConnect, a connection to the server, and
// TarvCursor, a cursor on it. Both are thin owners of the implementation
// classes (client_connect.h, client_cursor.h); errors are read through the
// cursor's error status.
//
// Typical use: construct a TarvConnect and a TarvCursor on it, authenticate,
// declare a statement and exec or open it, fetch until 11 and read each
// tuple through the cursor's value wrappers (getTuple, getObj), close,
// destroy the cursor and then the connection.
//
// The cursor owns one wrapper per visible result attribute, made by the
// factory when a result is opened and re-pointed at the result cache's
// values by every getTuple and getObj: the wrappers borrow those values,
// which the cache re-decodes for every tuple, so a tuple is read through
// them only after the getTuple or getObj that follows its fetch.
#pragma once

#include "client_adt.h"
#include "client_cursor.h"

class InternalTarvConnect;

class TarvConnect {
 public:
  TarvConnect();                   // host from TVHOST, port 9000
  explicit TarvConnect(int port);  // host from TVHOST
  explicit TarvConnect(const char* host);
  TarvConnect(const char* host, int port);
  ~TarvConnect();
  TarvConnect(const TarvConnect&) = delete;
  TarvConnect& operator=(const TarvConnect&) = delete;

  // 0 when already open, 1 after opening (the process ends when it cannot).
  int open();
  int close();
  // 1 while the socket descriptor is 0 or more.
  int is_open();
  // 0, 2 (not connected) or 19.
  int authenticate(const char* user, const char* password);
  int unAuthenticate();

  InternalTarvConnect* Internal() const { return conn; }

 private:
  InternalTarvConnect* conn;  // owned
};

// Every operation returns 25 without a ClientCursor and 26 while the
// connection is closed, neither raised; otherwise the ClientCursor's result.
class TarvCursor {
 public:
  TarvCursor(TarvConnect& connection, TarvErrorStatus::ErrorMode mode);
  ~TarvCursor();
  TarvCursor(const TarvCursor&) = delete;
  TarvCursor& operator=(const TarvCursor&) = delete;

  static void TarvAppTarget(const char* serverHost, const char* directory) {
    ClientCursor::TarvAppTarget(serverHost, directory);
  }
  static void TarvAppInit(bool start) { ClientCursor::TarvAppInit(start); }
  static void TarvAppClose() { ClientCursor::TarvAppClose(); }

  TarvErrorStatus& ErrorStatus() { return cursor->ErrorStatus(); }
  // Releases the wrappers first.
  int declare(const char* text, bool forUpdate);
  // Reads the result in object mode and makes the wrappers; 11 (no
  // wrappers) for a statement without result.
  int open();
  int exec();
  // Reads the result again from its start, with new wrappers.
  int reopen();
  int fetch();
  int close();
  int authenticate(const char* user, const char* password);
  int unAuthenticate();
  int getBaseName(const char*& name) const;
  int Updateable(bool& flag);
  int HasResult(bool& flag);
  int numTupleAffected(int& count);
  int getResultName(char*& name);
  int beginTransaction();
  int commitTransaction();
  int abortTransaction();

  // The wrapper array, each non-null wrapper pointed at the current tuple's
  // value of its attribute (null: a type without a wrapper).
  int getTuple(ClientBaseAdt**& tuple);
  // The wrapper of a visible attribute (0 to numAttrs - 1, else 10), pointed
  // at its value; value is null for a type without a wrapper.
  int getObj(ClientBaseAdt*& value, BaseAdtInfo::BaseAttrType& type, int position);
  // By the first attribute whose name begins with name (any case); the
  // wrapper is that of the attribute whose whole name is name (else 13).
  int getObj(ClientBaseAdt*& value, BaseAdtInfo::BaseAttrType& type, const char* name);
  int getField(char*& bytes, int& length, BaseAdtInfo::BaseAttrType& type, int position,
               bool geographic);
  int getField(char*& bytes, int& length, BaseAdtInfo::BaseAttrType& type, const char* name);
  // values must be the wrapper array with every wrapper still pointed at
  // its value of the current tuple (else 16, nothing sent): the cache's
  // values, changed through the wrappers, are what the cursor sends.
  int update(ClientBaseAdt** values, int count, int* positions);
  int remove();
  int numAttrs(int& count);
  int numTuples(int& count);
  int attrLen(int i, int& length);
  int attrName(int i, const char*& name);
  int extName(const char*& name);
  // type is written whatever the result.
  int attrType(int i, BaseAdtInfo::BaseAttrType& type);
  // Releases the wrappers.
  void reset();
  // New wrappers, one per visible attribute, from the factory.
  void allocate();

  ClientCursor* Cursor() const { return cursor; }

 private:
  // 25 or 26 when the cursor cannot work, else 0.
  int usable() const;
  // Deletes every wrapper made (as many as the array was made with).
  void releaseWrappers();

  ClientCursor* cursor;                // owned
  baseAdt** tuple = nullptr;           // the cache's values of the last getTuple
  ClientBaseAdt** wrappers = nullptr;  // owned, and each entry
  int wrapperCount = 0;
};
