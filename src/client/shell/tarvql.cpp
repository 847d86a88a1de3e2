// tarvql, the interactive SQL shell: its command line and environment, the
// port file, the connection and the login at start, the signal handler and
// the exit statuses. The statement loop is shell_commands.cpp.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adt_info.h"
#include "client_adt.h"
#include "shell_commands.h"
#include "shell_settings.h"
#include "tarv_connect.h"

using namespace tarvql;

namespace {

constexpr const char* kPortFile = ".tarvenal.port.number";

void usage() {
  std::cerr << "usage: " << progname << " [-?aelqrtvPS] "
            << "[-c client_id] "
            << "[-f filename] "
            << "[-g granularity] "
            << "[-h hostname_or_ip] "
            << "[-p port_number] "
            << "[-D load_directory] "
            << "[-F filename] "
            << "[-T tag_string] "
            << "[-U user[/password]] " << '\n';
}

void usage_help() {
  // Per option its first line, then its continuation lines.
  static const std::vector<std::vector<const char*>> options = {
      {"-?                         Display this command-line help."},
      {"-a                         Set pausing mode to ON.  With pausing mode ON, the",
       "user will be prompted to hit enter between",
       "queries run from a source file using either the",
       "-f option or the 'SOURCE' command.  Default", "pausing mode is OFF."},
      {"-c       client_id         Set the client ID string that will be printed when",
       "running in verbose mode (see -v option).  This",
       "client ID string will only be used in printed",
       "messages.  Default client ID string is \"X\""},
      {"-e                         Printed error messages will be Simple With",
       "Explanation.  The default error messages are", "Detailed."},
      {"-f       filename          Execute the SQL contained in filename and then exit",
       "TARVQL.  filename may contain any SQL or commands",
       "that may normally be typed at the TARVQL prompt."},
      {"-g       granularity       Set the the granularity of printing.  The",
       "granularity must be greater than 0.  The larger",
       "the granularity, the more delay betwee displaying",
       "tuples fetched from queries.  The default", "granularity of printing is 1."},
      {"-h       hostname_or_ip    Specifies the hostname or IP address that the",
       "server is running on.  The default value is",
       "\"localhost\" which causes TARVQL to look for",
       "the server on the same computer on which TARVQL", "is running."},
      {"-l                         Display tuples retrieved from queries in a list",
       "format.  The default format is row-column."},
      {"-p       port_number       Specifies the port number on which the server is",
       "listening.  The default port number is 9000."},
      {"-q                         Quick mode.  The results of queries will not be",
       "fetched or displayed.  In addition the -t option", "is selected."},
      {"-r                         Initializes TARVQL to start tarvFTP.  This allows",
       "TARVQL to communitcate to a remote server through", "FTP."},
      {"-t                         Execution time will be displayed for each query."},
      {"-v                         Verbose mode.  The client ID specified with the -c",
       "option will be displayed when starting a query,",
       "displaying the time a query took to execute,", "and ending a query.  In addition, all sql",
       "executed will be displayed."},
      {"-D      load_directory      Set the default load directory from which",
       "all data files will be loaded: a relative name,", "a folder inside the server's data_root"},
      {"-F       filename          Read the port number on which the server is",
       "listening from the specified file.  The", "default port number is 9000."},
      {"-P                         Read the port number on which the server is",
       "listening from the file", "\".tarvenal.port.number\".  The default port",
       "port number is 9000."},
      {"-S                         Display the server prompt after each query.  The",
       "default prompt is the user prompt."},
      {"-T       tag_string        Set the tag string to be displayed before each row",
       "when printing in row-column format (not in list",
       "format).  The tag string can consist of the", "special sequences '%q' and '%r' which are",
       "converted to the current query number and", "record number respectively.  All other",
       "characters are displayed literally."},
      {"-U       user[/password]   Connects to the server as user, password."},
  };
  std::cout << '\n'
            << "Option   Argument          Description" << '\n'
            << "------   --------          -----------" << '\n';
  for (const auto& lines : options) {
    std::cout << lines[0] << '\n';
    for (size_t i = 1; i < lines.size(); ++i) std::cout << std::string(30, ' ') << lines[i] << '\n';
  }
  std::cout << '\n' << std::flush;
}

// Ends the run at once: nothing here may need more than a signal handler
// may do, so the streams are not flushed.
void sig_int_handler(int) {
  TarvCursor::TarvAppClose();
  _exit(1);
}

// The decimal value at the start of text as atoi reads it (blanks, a sign,
// digits), kept within long long; false when there are no digits.
bool leading_number(const char* text, long long& value) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  long long v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
    v = v > (LLONG_MAX - 9) / 10 ? LLONG_MAX : v * 10 + (*p - '0');
  value = negative ? -v : v;
  return true;
}

long long number_arg(const char* text) {
  long long v = 0;
  return leading_number(text, v) ? v : 0;
}

// The port a port file holds; false when it cannot be opened or holds no
// number (the message written, the run to end with status 1).
bool read_port_file(const char* name, long long& port) {
  std::ifstream f(name);
  if (!f) {
    std::cerr << "*TARVQL ERROR:  Could not open port file " << name << std::endl;
    return false;
  }
  char text[64] = {};
  f.read(text, sizeof text - 1);
  if (!leading_number(text, port)) {
    std::cerr << "*TARVQL ERROR:  Error reading port number from file " << name << std::endl;
    return false;
  }
  return true;
}

// A password given with -U is overwritten in the argument vector, so the
// process list shows the user name only.
void scrub_password(char* spec) {
  if (char* slash = std::strchr(spec, '/'))
    for (char* p = slash + 1; *p; ++p) *p = 'x';
}

// The text as an SQL string literal: quotes doubled, so a directory name
// cannot end the literal and change the statement.
std::string sql_literal(const char* text) {
  std::string s = "'";
  for (const char* p = text; *p; ++p) {
    s += *p;
    if (*p == '\'') s += '\'';
  }
  return s + "'";
}

// The type registry, as the server builds it, with every type library this
// program links; a type left without its prototype stops the start.
bool init_types() {
  ClientAdtInfo::initTypes();
  std::ostringstream log;
  if (tarvAdtInfo.verifyComplete(log) != 0) {
    std::cerr << log.str();
    return false;
  }
  tarvAdtInfo.freeze();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  progname = argv[0];
  ReplaceOwned(EDITOR, defaultEditor);
  errorMode = TarvErrorStatus::kExtended;

  const char* host = std::getenv("TVHOST");
  long long port = 9000;
  std::string userSpec;
  bool haveUser = false;
  if (const char* u = std::getenv("TARVQL_USER")) {
    userSpec = u;
    haveUser = true;
  }
  const char* portFile = nullptr;
  const char* loadDirectory = nullptr;

  int c;
  while ((c = getopt(argc, argv, "?aec:f:g:h:lp:qrtvD:F:PST:U:")) != -1) {
    switch (c) {
      case 'a':
        pausingMode = true;
        break;
      case 'c':
        clientId = optarg;
        break;
      case 'e':
        errorMode = TarvErrorStatus::kSimpleWithExplanation;
        break;
      case 'f':
        clientRc = optarg;
        break;
      case 'g': {
        const long long g = number_arg(optarg);
        granOfPrinting = g <= 0 ? 1 : g > INT_MAX ? INT_MAX : static_cast<int>(g);
        break;
      }
      case 'h':
        host = optarg;
        break;
      case 'l':
        listMode = true;
        break;
      case 'p':
        port = number_arg(optarg);
        break;
      case 'q':
        skipResult = timeIt = true;
        break;
      case 'r':
        startTarvftp = true;
        break;
      case 't':
        timeIt = true;
        break;
      case 'v':
        verbose = true;
        break;
      case 'D':
        loadDirectory = optarg;
        break;
      case 'F':
        portFile = optarg;
        break;
      case 'P':
        portFile = kPortFile;
        break;
      case 'S':
        Prompt = ServerPrompt;
        listMode = true;
        break;
      case 'T':
        DefaultTagString = optarg;
        SetTagString(optarg);
        break;
      case 'U':
        userSpec = optarg;
        haveUser = true;
        scrub_password(optarg);
        break;
      default:  // '?', an unknown letter, a missing argument
        usage_help();
        return 1;
    }
  }
  if (host == nullptr) host = "localhost";
  if (portFile != nullptr && !read_port_file(portFile, port)) return 1;
  if (port <= 0 || port > 65535) {
    std::cerr << "*TARVQL ERROR:  Invalid port number " << port << std::endl;
    return 1;
  }
  if (!init_types()) return 1;
  // The helper serves TARVQL_FTPDIR (the working directory by default) to
  // the server named here only.
  TarvCursor::TarvAppTarget(host, std::getenv("TARVQL_FTPDIR"));
  TarvCursor::TarvAppInit(startTarvftp);
  for (const int s : {SIGINT, SIGQUIT, SIGPIPE, SIGBUS, SIGABRT, SIGFPE, SIGTERM, SIGSEGV})
    signal(s, sig_int_handler);

  auto connection = std::make_unique<TarvConnect>(host, static_cast<int>(port));
  auto cursor = std::make_unique<TarvCursor>(*connection, errorMode);
  cursor->ErrorStatus().UseAsDefault(true);
  auto end = [&](int status) {
    cursor.reset();
    connection.reset();
    return status;
  };
  if (haveUser) {
    const int r = Connect(*cursor, userSpec.c_str());
    explicit_bzero(userSpec.data(), userSpec.size());
    if (r != 0) return end(CL_SAVE_ERROR(r));
  }
  if (loadDirectory != nullptr) {
    if (!haveUser) {
      std::cerr << "*TARVQL ERROR:  Cannot specify -D option without -U" << std::endl;
      return end(1);
    }
    const std::string text = "set load directory " + sql_literal(loadDirectory);
    if (sql_eval(text.c_str(), *cursor) != 0) HandleError(*cursor, nullptr);
  }
  const int ran = evaluate_queries(*cursor, clientRc);
  if (ran == 1) usage();
  TarvCursor::TarvAppClose();
  // A lost connection ends the run as a failure.
  return end(ran == 2 ? 1 : 0);
}
