#pragma once
// The statements the live screen asks a server, and what their results mean: the tree
// of schemas and tables, one table's columns, indexes and constraints, a page of rows.
// Names reach SQL only through Session::identifier and Session::literal.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "live/live.h"

namespace live {

enum class RelationKind { Table, View, MaterializedView, Foreign, Partitioned };

struct Relation {
  std::string schema, name;
  RelationKind kind = RelationKind::Table;
  std::optional<std::int64_t> estimatedRows;  // the planner's figure; nullopt unknown
  std::vector<std::string> primaryKey;         // its columns in the key's order; empty: none
};

struct ColumnInfo {
  std::string name, type;
  bool nullable = true;
  std::optional<std::string> defaultValue;
};
struct IndexInfo {
  std::string name, definition;  // "CREATE UNIQUE INDEX ... USING btree (id)" or columns
  bool unique = false, primary = false;
};
struct ConstraintInfo {
  std::string name, type, definition;  // type: "PRIMARY KEY", "FOREIGN KEY", "CHECK", "UNIQUE"
};
struct Details {
  std::vector<ColumnInfo> columns;
  std::vector<IndexInfo> indexes;
  std::vector<ConstraintInfo> constraints;
};

// Every relation outside the server's own schemas, ordered by schema then name.
Statement treeStatement(const Session& session);
std::vector<Relation> treeFrom(Engine engine, const std::vector<Row>& rows);

// One statement per part of a table's details (run one after another).
std::vector<Statement> detailStatements(const Session& session, const std::string& schema,
                                        const std::string& table);
// The results of detailStatements, in the same order.
Details detailsFrom(Engine engine, const std::vector<std::vector<Row>>& results);

// rows [offset, offset + limit) of a relation, in its primary key's order where it has one
// (Relation::primaryKey, as the tree reports it), else the server's; delivered in one batch.
Statement pageStatement(const Session& session, const Relation& relation, std::int64_t offset,
                        std::int64_t limit);

}  // namespace live
