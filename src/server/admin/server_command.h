// The server commands: fourteen command words an administrator sends as the
// text of an SQL request. ServerCommandProc splits the text into words
// (ArgList), finds the command whose word is the first word (letter case
// ignored), checks that the session's user is the administrator "_SYSTEM",
// and runs a private copy of the command on the session thread, inside a
// transaction when the command asks for one.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

// The words of one command text: at most max_words, cut at every run of
// the delimiters; a missing word reads as the empty text.
class ArgList {
 public:
  static constexpr int max_words = 20;

  ArgList(const char* cline, const char* delim);
  int GetArgc() const { return static_cast<int>(_argv.size()); }
  const std::string& operator[](int i) const;

 private:
  std::vector<std::string> _argv;
  std::string _empty;
};

class ServerCommand {
 public:
  enum XctFlag { eNoXCT = 0, eRequireXCT = 1 };

  ServerCommand(const char* commandName, XctFlag f) : name(commandName), needXCT(f) {}
  virtual ~ServerCommand() = default;
  ServerCommand(const ServerCommand&) = delete;
  ServerCommand& operator=(const ServerCommand&) = delete;

  // A new command of the same class, without words.
  virtual std::unique_ptr<ServerCommand> Dup() const = 0;
  // Carries the command out: 0, or the error code it recorded.
  virtual int Run() = 0;
  // Dup with the words, which the copy takes over.
  std::unique_ptr<ServerCommand> Clone(std::unique_ptr<ArgList> a) const;
  // True when word 0 of a is this command's word, letter case ignored.
  void Match(const ArgList& a, bool& isMatch) const;
  // The command's last check before it runs; non-zero drops it silently.
  virtual int Check();
  // True exactly for the session of the administrator "_SYSTEM".
  virtual int Authorized(bool& isAuthorized);
  void SetOutputStream(std::ostream& os) { output = &os; }
  virtual void Help(const char*& options, const char*& description, const char*& details) const;

  const char* GetName() const { return name; }
  bool NeedsTransaction() const { return needXCT == eRequireXCT; }

 protected:
  const char* name;
  std::ostream* output = nullptr;
  std::unique_ptr<ArgList> argList;
  XctFlag needXCT;
};

// The two kinds differ in name only: every command is the administrator's.
class SystemCommand : public ServerCommand {
 public:
  using ServerCommand::ServerCommand;
  int Authorized(bool& isAuthorized) override;
};
class PublicCommand : public ServerCommand {
 public:
  using ServerCommand::ServerCommand;
  int Authorized(bool& isAuthorized) override;
};

class ServerCommandProc {
 public:
  static constexpr int CommandCount = 14;
  // The prototypes in table order.
  static const ServerCommand* const* cmdList();

  ServerCommandProc() = default;
  virtual ~ServerCommandProc() = default;

  // 0 with the command recognised (command() set), or
  // tarvCOMMAND_NOT_FOUND (69) with none.
  int GetCommand(const char* commandLine);
  // 69 when the first word names no command (nothing recorded); 0 in every
  // other case: the command ran, was refused (internal error 70 recorded),
  // was dropped by its check, or failed (its error recorded).
  int RunCommand(const char* commandLine, std::ostream& os);
  ServerCommand* command() const { return cmd.get(); }

  virtual void BeginTransaction();
  virtual void EndTransaction();

 protected:
  std::unique_ptr<ServerCommand> cmd;
};

// The session's processor: a command that needs a transaction runs in the
// client's own when one is attached (which it never ends), else in one
// begun for it: committed when it recorded no error, aborted when it did.
class UserCommandProc : public ServerCommandProc {
 public:
  void BeginTransaction() override;
  void EndTransaction() override;

 private:
  bool xct_not_on = false;
};

// The function timers' registry: it keeps no timers here, so both do
// nothing.
struct FunctionTimer {
  static void List() {}
  static void Zap() {}
};
