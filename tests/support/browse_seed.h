#pragma once
// A small database to browse, the same shape on both test servers: two schemas (on
// MariaDB, two databases), a table with NULLs, empty strings, wide values, control
// characters and non-ASCII in names and values, a view, an index, a table of 1,000,000
// rows, and tables whose names try to end the statement they appear in. Seeding takes a
// few seconds, so each program seeds a server once and every test shares the result;
// the tests read it, none changes it. Under ctest a run seeds each kind of server once
// (RealServer::seed): the others start again from a copy.
#include <cstdint>
#include <string>
#include <vector>

#include "support/servers.h"

namespace testsupport {

struct BrowseSeed {
  std::string user = "browser";
  std::string password = "browse pw é";
  std::string database;      // the login's database
  std::string app;           // the schema (MariaDB: database) of people, adults, big, ...
  std::string other;         // the second: t, x and the tables named after statements
  std::int64_t bigRows = 1000000;
  // Tables in app. `people` holds the odd values (see browse_seed.cpp); `adults` is a view
  // over it with an index on people.name; `big` has the rows 1..bigRows, id its key,
  // label 'row N', n NULL where N is a multiple of 7 and N mod 1000 elsewhere.
  std::string people = "people", adults = "adults", big = "big";
  std::string accented = "café ünïcode";        // its columns: "naïve col", "tab\tcol"
  std::string escape = "esc\x1b[2Jclear";       // a name that clears a raw terminal
  // In other: `t`, the table a bad quoting would drop, `x`, a decoy that makes the first
  // half of such a statement valid, and the tables named after statements.
  std::vector<std::string> hostile;            // x"; drop table t; -- (and with ` on MariaDB)
  double seconds = 0;                          // how long seeding took
};

// The seed on this server, made on the first call (the login is made afresh then).
const BrowseSeed& browseSeed(const RealServer& server);

// count empty tables t0001 ... in schema (MariaDB: database) `schema` of the login's
// database, owned by or granted to `user`; for the benchmarks.
void seedManyTables(const RealServer& server, const std::string& database, const std::string& schema,
                    const std::string& user, int count);

}  // namespace testsupport
