// The saved name suggested for one that names no definition.
#include "cmd/arguments.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(NearestName, TheOneClosestNameOrTheOneItBegins) {
  struct Case {
    std::vector<std::string> saved;
    std::string typed, hint;
  };
  const std::vector<Case> cases = {
      {{"db.example.org", "other"}, "db.exmple.org", "db.example.org"},   // a byte left out
      {{"db.example.org", "other"}, "db.examplle.org", "db.example.org"}, // one too many
      {{"db.example.org"}, "db.exapmle.org", "db.example.org"},           // two swapped: 2
      {{"db.example.org"}, "db.exampel.rog", ""},                         // 4 edits
      {{"abc"}, "xyz", ""},
      {{"abcdef"}, "abc", "abcdef"},          // a unique prefix, however much longer
      {{"abcdef", "abcxyz"}, "abc", ""},      // two names begin with it
      {{"db1", "db2"}, "db3", ""},            // equally close: no guess
      {{"db1", "db234"}, "db2", "db1"},       // the closer of two wins, before a prefix
      {{"prod", "production"}, "produc", "prod"},  // distance beats a prefix
      {{"x"}, "xy", "x"},
      {{}, "db", ""},
      {{"caf\xc3\xa9"}, "cafe", "caf\xc3\xa9"},  // bytes: é is two of them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(cmd::nearestName(base::NameList(c.saved), c.typed), c.hint);
  }
}

}  // namespace
