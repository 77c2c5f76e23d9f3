/*
 * Builds the SQL for the tree, a table's details and a page of rows, and turns the rows that come
 * back into Relation and Details values. Nothing is run here and no state is kept: the caller
 * passes each Statement to a session and hands the collected rows to treeFrom or detailsFrom.
 * Those two read cells by position, so a change to a select list or to the order of the detail
 * statements must be made on both sides and for both engines. Engine differences are settled
 * partly in the SQL, which gives both engines the same column layout, and partly in the readers.
 */
#include "live/catalog.h"

#include <algorithm>
#include <charconv>

namespace live {
namespace {

// The tree's primary key column arrives as one text: each name as its length in bytes,
// a colon and the name, so any character may be in a name.
std::vector<std::string> keyColumns(const Cell& cell) {
  // For example "2:id4:name" gives id and name. Each pass takes at least a digit and the colon, so
  // the loop ends.
  std::vector<std::string> out;
  // NULL is how a relation without a primary key arrives.
  if (!cell) return out;
  std::string_view text = *cell;
  while (!text.empty()) {
    std::size_t n = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Malformed text gives no key at all, since a partial key would order pages by the wrong
    // columns. The end is tested before p is read, because digits may run to the last byte.
    if (ec != std::errc() || p == text.data() + text.size() || *p != ':') return {};
    text.remove_prefix(static_cast<std::size_t>(p - text.data()) + 1);
    // The length counts bytes, as length() and octet_length() do in the two tree queries, so it is
    // compared with the byte size of what is left.
    if (n > text.size()) return {};
    out.emplace_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

// The whole cell has to be one integer: "12" gives 12, while "12x", an empty text or NULL gives
// nullopt, meaning unknown.
std::optional<std::int64_t> number(const Cell& cell) {
  if (!cell) return std::nullopt;
  std::int64_t n = 0;
  auto [p, ec] = std::from_chars(cell->data(), cell->data() + cell->size(), n);
  if (ec != std::errc() || p != cell->data() + cell->size()) return std::nullopt;
  return n;
}

// Makes NULL, a missing column and an empty text look the same. Where NULL has a meaning of its
// own, as for a column's default, cell() is used instead.
std::string text(const Row& row, std::size_t i) {
  return i < row.size() && row[i] ? *row[i] : std::string();
}

Cell cell(const Row& row, std::size_t i) { return i < row.size() ? row[i] : std::nullopt; }

// Marks the statement to run in a read-only transaction and raises the batch from the struct's 256
// to 1024. pageStatement passes its own batch.
Statement readOnly(std::string sql, std::size_t batch = 1024) {
  Statement s;
  s.sql = std::move(sql);
  s.readOnly = true;
  s.batch = batch;
  return s;
}

// The relation's oid, found by its names.
std::string postgresRelation(const Session& session, const std::string& schema, const std::string& table) {
  // Used as a scalar subquery. When no relation has these names it yields NULL, the comparison
  // with it is not true, and the details come back empty instead of as an error.
  return "(select c.oid from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace"
         " where n.nspname = " + session.literal(schema) + " and c.relname = " + session.literal(table) + ")";
}

// prefix is the table's alias with its dot, such as "tc." in the constraints query, whose
// subqueries use columns of the same names.
std::string mysqlWhere(const Session& session, const std::string& schema, const std::string& table,
                       std::string_view prefix = "") {
  const std::string p(prefix);
  return " where " + p + "table_schema = " + session.literal(schema) + " and " + p +
         "table_name = " + session.literal(table);
}

}  // namespace

Statement treeStatement(const Session& session) {
  if (session.engine() == Engine::Mysql) {
    // The keys come as rows of their own beside their tables': a join of the two
    // information_schema tables is a nested loop, 110 ms for 1,000 tables against 30.
    const std::string outside =
        " table_schema not in ('mysql', 'information_schema', 'performance_schema', 'sys')";
    // Both halves give schema, name, kind, row estimate and key, with null in the place a half
    // cannot fill. The text 'PRIMARY KEY' in the kind column is what treeFrom recognises a key row
    // by. The final order by sorts the whole union, so a key lands next to its table.
    return readOnly("select table_schema, table_name, table_type, table_rows, null"
                    " from information_schema.tables where" + outside +
                    " union all select table_schema, table_name, 'PRIMARY KEY', null,"
                    " group_concat(concat(length(column_name), ':', column_name) order by seq_in_index"
                    " separator '') from information_schema.statistics where index_name = 'PRIMARY' and" +
                    outside + " group by table_schema, table_name order by 1, 2, 3");
  }
  // Here the key is a column of the relation's own row. array_position sorts its columns by their
  // place in the index, not in the table: an index on (b, a) gives b first. A negative reltuples
  // means the server has no estimate yet, so it becomes NULL.
  return readOnly(
      "select n.nspname, c.relname, c.relkind::text,"
      " case when c.relkind in ('r', 'm', 'f', 'p') and c.reltuples >= 0 then c.reltuples::bigint end,"
      " (select string_agg(octet_length(a.attname)::text || ':' || a.attname, ''"
      " order by array_position(x.indkey::int2[], a.attnum))"
      " from pg_catalog.pg_index x join pg_catalog.pg_attribute a"
      " on a.attrelid = x.indrelid and a.attnum = any(x.indkey)"
      " where x.indrelid = c.oid and x.indisprimary)"
      " from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace"
      " where c.relkind in ('r', 'v', 'm', 'f', 'p') and n.nspname <> 'information_schema'"
      " and n.nspname !~ '^pg_(catalog$|toast|temp_)'"
      " order by n.nspname, c.relname");
}

std::vector<Relation> treeFrom(Engine engine, const std::vector<Row>& rows) {
  std::vector<Relation> out;
  out.reserve(rows.size());
  std::vector<const Row*> keys;
  // Two passes are needed because a key's row may be met before its table's. The kept pointers
  // stay valid since rows is not changed here.
  for (const Row& row : rows) {
    const std::string kind = text(row, 2);
    if (engine == Engine::Mysql && kind == "PRIMARY KEY") {
      keys.push_back(&row);
      continue;
    }
    Relation r;
    r.schema = text(row, 0);
    r.name = text(row, 1);
    if (engine == Engine::Mysql) {
      r.kind = kind == "VIEW" ? RelationKind::View : RelationKind::Table;
    } else {
      r.kind = kind == "v"   ? RelationKind::View
               : kind == "m" ? RelationKind::MaterializedView
               : kind == "f" ? RelationKind::Foreign
               : kind == "p" ? RelationKind::Partitioned
                             : RelationKind::Table;
    }
    if (r.kind != RelationKind::View) r.estimatedRows = number(cell(row, 3));
    // For MySQL this cell is null in a table's row, so the key stays empty until the loop below
    // fills it.
    r.primaryKey = keyColumns(cell(row, 4));
    out.push_back(std::move(r));
  }
  // A key's row sits next to its table's, both in the statement's order.
  std::size_t at = 0;
  for (const Row* key : keys) {
    const std::string schema = text(*key, 0), name = text(*key, 1);
    auto found = [&](std::size_t i) { return out[i].schema == schema && out[i].name == name; };
    // The search goes on from the last match, so with both lists in the same order all keys
    // together cost about one walk over out. With tables a, b, c and keys for a and c, the second
    // search starts at 0, passes b and stops at 2.
    std::size_t i = at;
    while (i < out.size() && !found(i)) ++i;
    if (i == out.size()) {
      // If the orders differ, the entries before the last match are tried as well. A key whose
      // table is not in out is dropped.
      i = 0;
      while (i < at && !found(i)) ++i;
      if (i == at) continue;
    }
    out[i].primaryKey = keyColumns(cell(*key, 4));
    at = i;
  }
  return out;
}

std::vector<Statement> detailStatements(const Session& session, const std::string& schema,
                                        const std::string& table) {
  if (session.engine() == Engine::Mysql) {
    // An index definition reads like "BTREE (a(10), b)", with a prefix length only where there is
    // one. For a constraint without a referenced table, concat meets a NULL and is NULL itself, so
    // coalesce leaves out the REFERENCES part.
    return {
        readOnly("select column_name, column_type, is_nullable, column_default"
                 " from information_schema.columns" + mysqlWhere(session, schema, table) +
                 " order by ordinal_position"),
        readOnly("select index_name, concat(max(index_type), ' (', group_concat(column_name,"
                 " if(sub_part is null, '', concat('(', sub_part, ')')) order by seq_in_index separator ', '),"
                 " ')'), min(non_unique) = 0, index_name = 'PRIMARY'"
                 " from information_schema.statistics" + mysqlWhere(session, schema, table) +
                 " group by index_name order by index_name <> 'PRIMARY', index_name"),
        readOnly("select tc.constraint_name, tc.constraint_type, case tc.constraint_type"
                 " when 'CHECK' then (select cc.check_clause from information_schema.check_constraints cc"
                 " where cc.constraint_schema = tc.constraint_schema and cc.table_name = tc.table_name"
                 " and cc.constraint_name = tc.constraint_name)"
                 " else (select concat('(', group_concat(k.column_name order by k.ordinal_position"
                 " separator ', '), ')', coalesce(concat(' REFERENCES ', max(k.referenced_table_schema), '.',"
                 " max(k.referenced_table_name), ' (', group_concat(k.referenced_column_name"
                 " order by k.ordinal_position separator ', '), ')'), ''))"
                 " from information_schema.key_column_usage k where k.constraint_schema = tc.constraint_schema"
                 " and k.table_schema = tc.table_schema and k.table_name = tc.table_name"
                 " and k.constraint_name = tc.constraint_name) end"
                 " from information_schema.table_constraints tc" + mysqlWhere(session, schema, table, "tc.") +
                 " order by field(tc.constraint_type, 'PRIMARY KEY', 'UNIQUE', 'FOREIGN KEY', 'CHECK'),"
                 " tc.constraint_name"),
    };
  }
  const std::string oid = postgresRelation(session, schema, table);
  // System columns have numbers below 1, and dropped ones stay in the catalog, so both are
  // filtered out. Nullability is written as 'NO' or 'YES' to match MySQL's is_nullable. A
  // generated column's expression is kept out of the default, which is NULL for it.
  return {
      readOnly("select a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod),"
               " case when a.attnotnull then 'NO' else 'YES' end,"
               " case when a.attgenerated = '' then pg_catalog.pg_get_expr(d.adbin, d.adrelid) end"
               " from pg_catalog.pg_attribute a left join pg_catalog.pg_attrdef d"
               " on d.adrelid = a.attrelid and d.adnum = a.attnum"
               " where a.attrelid = " + oid + " and a.attnum > 0 and not a.attisdropped order by a.attnum"),
      readOnly("select i.relname, pg_catalog.pg_get_indexdef(x.indexrelid), x.indisunique, x.indisprimary"
               " from pg_catalog.pg_index x join pg_catalog.pg_class i on i.oid = x.indexrelid"
               " where x.indrelid = " + oid + " order by not x.indisprimary, i.relname"),
      readOnly("select conname, case contype when 'p' then 'PRIMARY KEY' when 'u' then 'UNIQUE'"
               " when 'f' then 'FOREIGN KEY' when 'c' then 'CHECK' when 'x' then 'EXCLUDE'"
               " when 't' then 'TRIGGER' else contype::text end, pg_catalog.pg_get_constraintdef(oid, true)"
               " from pg_catalog.pg_constraint where conrelid = " + oid +
               " order by position(contype in 'pufcxt'), conname"),
  };
}

Details detailsFrom(Engine engine, const std::vector<std::vector<Row>>& results) {
  // The flags arrive as text, "1" from MySQL and "t" from Postgres. NULL or a missing cell counts
  // as false.
  const auto yes = [engine](const Cell& c) {
    return c && (engine == Engine::Mysql ? *c == "1" : *c == "t");
  };
  Details d;
  // Each part is read only if its result is there, so a shorter list leaves the later parts empty.
  if (results.size() > 0) {
    for (const Row& row : results[0]) {
      // Only "NO" makes a column not nullable. The default goes through cell(), so no default
      // stays distinct from a default of ''.
      d.columns.push_back({text(row, 0), text(row, 1), text(row, 2) != "NO", cell(row, 3)});
    }
  }
  if (results.size() > 1) {
    for (const Row& row : results[1]) {
      d.indexes.push_back({text(row, 0), text(row, 1), yes(cell(row, 2)), yes(cell(row, 3))});
    }
  }
  if (results.size() > 2) {
    for (const Row& row : results[2]) d.constraints.push_back({text(row, 0), text(row, 1), text(row, 2)});
  }
  return d;
}

Statement pageStatement(const Session& session, const Relation& relation, std::int64_t offset,
                        std::int64_t limit) {
  std::string sql = "select * from " + session.identifier(relation.schema) + "." + session.identifier(relation.name);
  // Without a fixed order the server may return rows differently for each offset, and pages could
  // repeat or miss rows. A key of (a, b) adds both columns, quoted, in that order; a relation
  // without a key gets no order by.
  for (std::size_t i = 0; i < relation.primaryKey.size(); ++i) {
    sql += i == 0 ? " order by " : ", ";
    sql += session.identifier(relation.primaryKey[i]);
  }
  // Negative values become 0, since both servers reject a negative limit or offset.
  sql += " limit " + std::to_string(std::max<std::int64_t>(limit, 0)) + " offset " +
         std::to_string(std::max<std::int64_t>(offset, 0));
  // A limit of 200 gives a batch of 200, so the page arrives together; above 4096 it is split. The
  // lower bound is 1 because SessionBase::full() tests held_ >= batch_, which a batch of 0 would
  // meet with no rows held.
  return readOnly(std::move(sql), static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 1, 4096)));
}

}  // namespace live
