// A throw-away PostgreSQL cluster for the suites and benchmarks that set our
// answers beside PostgreSQL's: made under a folder of the caller's, started
// on a loopback port, queried through psql, stopped and removed with the
// object. Results come back as rows of cells, "NULL" a null.
#pragma once

#include <optional>
#include <string>
#include <vector>

class PgPeer {
 public:
  using Row = std::vector<std::optional<std::string>>;

  // The cluster in dir/pg (dir must exist and stay while the peer does).
  explicit PgPeer(const std::string& dir);
  ~PgPeer();
  PgPeer(const PgPeer&) = delete;
  PgPeer& operator=(const PgPeer&) = delete;

  // The newest installed PostgreSQL's program folder, or empty.
  static std::string binFolder();

  // The next start keeps fsync on, so that a commit waits for the disk as
  // ours does (by default the cluster runs with fsync off).
  void durable() { _fsync = true; }

  // Makes and starts the cluster; false with the reason in note (not
  // installed, no postgres user to run it as root, a failed step).
  bool start(std::string& note);

  // Runs a script of statements with psql, stopping at the first error.
  // Each statement that returns rows gives one result, in order; false with
  // psql's output in error.
  bool run(const std::string& script, std::vector<std::vector<Row>>& results, std::string& error);
  // One statement's rows.
  bool query(const std::string& sql, std::vector<Row>& rows, std::string& error);

  // A file psql may read (as the user the cluster runs as).
  std::string file(const std::string& name) const { return _dir + "/" + name; }

 private:
  std::vector<std::string> as() const;

  std::string _dir;
  std::string _bin;
  std::string _port;
  bool _started = false;
  bool _asPostgres = false;
  bool _fsync = false;
};
