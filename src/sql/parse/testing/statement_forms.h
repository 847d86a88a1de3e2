// The statement forms of the grammar, one or more of each, with the tree
// each one parses into (written as parse_fixture.h writes trees). The
// grammar tests check them; the fuzz target's seeds are their texts.
#pragma once

namespace parse_testing {

// Pairs SQL statements with the exact text of the tree each one must parse into, as constant data
// without any code. To use a row, parse its sql, write the root with tree_text in the as-written
// form and compare the result with tree. A single row thus fixes operator names, node kinds,
// argument order and texts all at once. Renaming an operator, renumbering the kinds or changing
// the output of write_tree therefore calls for changes across many rows.
struct statement_form {
  // One statement, without a closing semicolon: the scanner has no token for ";" and would record
  // an error. Names are mostly written in small letters on purpose of the expected text, where a
  // differing internal form then becomes visible: t is expected as [t|T], while PUBLIC, already in
  // capitals, shows a single text. A string constant keeps its case in both texts and also shows
  // only one, as 'f2.gz' does in [f2.gz].
  const char* sql;
  // Compared as a whole, so every blank, comma and bracket counts; the pieces of a long literal
  // are joined by the compiler and must break without adding or losing a character. The number
  // after the colon is the node's kind, and the same operator can appear with different kinds: a
  // missing WHERE is empty:13, a missing FOR UPDATE is empty:1. Lists without elements keep their
  // place, as groupby_list:24 does, so later arguments do not move up.
  const char* tree;
};

// Being inline, the table is one object however many sources include it, and its length follows
// from the rows. Different spellings may share a tree: RUNSTATS t and UPDATE STATISTICS t do, as
// do count(*) and count(). Rows also fix how operators bind: "a IS NULL AND b IS NOT NULL OR NOT
// c" puts the and node inside the or node, and a chain of ANDs nests to the left. A HINT leaves no
// trace in the tree; parse in parse_fixture.h returns its text separately.
inline const statement_form statement_forms[] = {
    {"CREATE INDEX i ON t (a, b DESC)",
     "utility:2(create_idx:4(identifier:32[i|I], identifier:32[t|T], "
     "idx_attr_list:33(asc_idx_attref:34(col_name:29(identifier:32[a|A])), desc "
     "index:34(col_name:29(identifier:32[b|B])))))"},
    {"CREATE CLUSTERED INDEX i ON t (1)",
     "utility:2(create_clus_idx:4(identifier:32[i|I], identifier:32[t|T], "
     "idx_attr_list:33(asc_idx_attref:34(column numbers:29(integer:55[1])))))"},
    {"DROP INDEX i", "utility:2(drop_idx:4(identifier:32[i|I]))"},
    {"CREATE TABLE t (a unsigned int, d date, e timestamp(3))",
     "utility:2(create_table:4(identifier:32[t|T], "
     "col_typename_list:35(col_typename:36(identifier:32[a|A], "
     "type_name:37(base_type_name_list:38(identifier:32[unsigned|UNSIGNED], "
     "identifier:32[int|INT]), parameter_list:40, dimension_list:41), empty:1), "
     "col_typename:36(identifier:32[d|D], "
     "type_name:37(base_type_name_list:38(identifier:32[date|DATE]), "
     "parameter_list:40, dimension_list:41), empty:1), col_typename:36(identifier:32[e|E], "
     "type_name:37(base_type_name_list:38(identifier:32[timestamp|TIMESTAMP]), "
     "parameter_list:40(parameter:43[3](integer:55[3])), dimension_list:41), empty:1)), empty:1, "
     "empty:1))"},
    {"CREATE TABLE t (a int NOT NULL, b decimal(10, 2), c int array(3, n))",
     "utility:2(create_table:4(identifier:32[t|T], "
     "col_typename_list:35(col_typename:36(identifier:32[a|A], "
     "type_name:37(base_type_name_list:38(identifier:32[int|INT]), parameter_list:40, "
     "dimension_list:41), empty:39), col_typename:36(identifier:32[b|B], "
     "type_name:37(base_type_name_list:38(identifier:32[decimal|DECIMAL]), "
     "parameter_list:40(parameter:43[10](integer:55[10]), parameter:43[2](integer:55[2])), "
     "dimension_list:41), empty:1), col_typename:36(identifier:32[c|C], "
     "type_name:37(base_type_name_list:38(identifier:32[int|INT]), parameter_list:40, "
     "dimension_list:41(dimension:44[3](integer:55[3]), dimension:44[n|N])), empty:1)), empty:1, "
     "empty:1))"},
    {"CREATE TABLE t (a raster) ON DEVICE d1 WITH ATTRIBUTE a ON DEVICE d2, ATTRIBUTE b ON DEVICE "
     "d3",
     "utility:2(create_table:4(identifier:32[t|T], "
     "col_typename_list:35(col_typename:36(identifier:32[a|A], "
     "type_name:37(base_type_name_list:38(identifier:32[raster|RASTER]), parameter_list:40, "
     "dimension_list:41), empty:1)), parameter_list:40(parameter:43[d1|D1]), "
     "parameter_list:40(identifier:32[a|A], identifier:32[d2|D2], "
     "parameter_list:40(identifier:32[b|B], identifier:32[d3|D3]))))"},
    {"LOAD TABLE t FROM f1, 'f2.gz'",
     "utility:2(load_table:4(identifier:32[t|T], "
     "filename_list:30(filename_id:31(identifier:32[f1|F1]), filename_str:31(string:58[f2.gz]))))"},
    {"PARTITION TABLE t ON a",
     "utility:2(partition_table:4(identifier:32[t|T], identifier:32[a|A]))"},
    {"PARTITION TABLE t ON a WITH roundrobin",
     "utility:2(partition_table_with_policy:4(identifier:32[t|T], identifier:32[a|A], "
     "identifier:32[roundrobin|ROUNDROBIN]))"},
    {"CREATE PHYSICAL DEVICE 3 AS d FROM '/dev/x' ON NODE 1 SIZE 100 TYPE raw",
     "utility:2(pdev_create:4(integer:55[3], identifier:32[d|D], "
     "filename_str:31(string:58[/dev/x]), integer:55[1], integer:55[100], "
     "identifier:32[raw|RAW]))"},
    {"CREATE VIRTUAL DEVICE v USING DEVICES (d1, d2) STRATEGY roundrobin",
     "utility:2(vdev_create:4(identifier:32[v|V], ident_list:64(identifier:32[d1|D1], "
     "identifier:32[d2|D2]), identifier:32[roundrobin|ROUNDROBIN]))"},
    {"PUT TABLE t ON DEVICE d", "utility:2(put_table:4(identifier:32[t|T], identifier:32[d|D]))"},
    {"RUNSTATS t", "utility:2(runstats:4(identifier:32[t|T]))"},
    {"UPDATE STATISTICS t", "utility:2(runstats:4(identifier:32[t|T]))"},
    {"DROP TABLE t", "utility:2(drop_table:4(identifier:32[t|T]))"},
    {"DROP VIEW v", "utility:2(drop_view:4(identifier:32[v|V]))"},
    {"CREATE DATABASE shop", "utility:2(create_db:4(identifier:32[shop|SHOP]))"},
    {"DROP SCHEMA shop", "utility:2(drop_db:4(identifier:32[shop|SHOP]))"},
    {"OPEN DB shop", "utility:2(open_db:4(identifier:32[shop|SHOP]))"},
    {"CLOSE DB shop", "utility:2(close_db:4(identifier:32[shop|SHOP]))"},
    {"BEGIN TRANSACTION", "utility:2(begin_trans:4)"},
    {"END TRANSACTION", "utility:2(end_trans:4)"},
    {"ABORT TRANSACTION", "utility:2(abort_trans:4)"},
    {"SET LOAD DIRECTORY '/tmp'", "utility:2(set_load_dir:4(filename_str:31(string:58[/tmp])))"},
    {"CREATE USER u IDENTIFIED BY p",
     "utility:2(create_user:4(identifier:32[u|U], identifier:32[p|P]))"},
    // A password between double quotes is of a string's kind: its case counts.
    {"ALTER USER u IDENTIFIED BY \"Secret\"",
     "utility:2(alter_user:4(identifier:32[u|U], identifier:58[Secret]))"},
    {"DROP USER u", "utility:2(drop_user:4(identifier:32[u|U]))"},
    {"GRANT ALL PRIVILEGES ON t TO u",
     "utility:2(grant:4(all_privileges:60, identifier:32[t|T], ident_list:65(identifier:32[u|U]), "
     "empty:63))"},
    {"GRANT SELECT, INSERT (a), UPDATE, DELETE, REFERENCES (b), USAGE ON t TO u, PUBLIC WITH GRANT "
     "OPTION",
     "utility:2(grant:4(privilege_list:60(privilege_select:61, "
     "privilege_insert:61(col_list:28(col_name:29(identifier:32[a|A]))), "
     "privilege_update:61(col_list:28), privilege_delete:61, "
     "privilege_references:61(col_list:28(col_name:29(identifier:32[b|B]))), "
     "privilege_usage:61), identifier:32[t|T], ident_list:62(identifier:32[u|U], "
     "identifier:32[PUBLIC]), with_grant:63))"},
    {"REVOKE SELECT ON t FROM u",
     "utility:2(revoke:4(privilege_list:60(privilege_select:61), identifier:32[t|T], "
     "ident_list:65(identifier:32[u|U])))"},
    {"EXECUTE PLAN 'p'", "special:2(exec_plan:3(string:58[p]))"},
    {"EXEC PLAN FROM f", "special:2(exec_plan_from_file:3(filename_id:31(identifier:32[f|F])))"},
    {"DELETE FROM t WHERE a = 1",
     "update:2(delete_stmt:5(identifier:32[t|T], "
     "where_clause:13(equal:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "literal:17(integer:21[1])))))"},
    {"DELETE FROM t", "update:2(delete_stmt:5(identifier:32[t|T], empty:13))"},
    {"INSERT INTO t VALUES 1, 'a', NULL",
     "update:2(insert_values:5(identifier:32[t|T], col_list:28, "
     "value_list:42(const_expr:23(const_expr:23(literal:17(integer:21[1]))), "
     "const_expr:23(const_expr:23(literal:17(string:21[a]))), null_expr:23)))"},
    {"INSERT INTO t (a, b) VALUES (1, 2.5)",
     "update:2(insert_values:5(identifier:32[t|T], col_list:28(col_name:29(identifier:32[a|A]), "
     "col_name:29(identifier:32[b|B])), "
     "value_list:42(const_expr:23(const_expr:23(literal:17(integer:21[1]))), "
     "const_expr:23(const_expr:23(literal:17(decimal:21[2.5]))))))"},
    {"INSERT INTO t (a) SELECT b FROM u",
     "update:2(insert ... <col_list> query:5(identifier:32[t|T], "
     "col_list:28(col_name:29(identifier:32[a|A])), "
     "query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[b|B])), all:46), "
     "from_list:11(rel_name:12(identifier:32[u|U])), empty:13, groupby_list:24, orderby_list:25, "
     "empty:1)))"},
    {"INSERT INTO t SELECT * FROM u",
     "update:2(insert_query:5(identifier:32[t|T], query_stmt:8(select_star:9(all:46), "
     "from_list:11(rel_name:12(identifier:32[u|U])), empty:13, groupby_list:24, orderby_list:25, "
     "empty:1)))"},
    {"CREATE TABLE t2 AS SELECT * FROM t",
     "update:2(create_table_as:5(identifier:32[t2|T2], col_list:28, "
     "query_stmt:8(select_star:9(all:46), from_list:11(rel_name:12(identifier:32[t|T])), empty:13, "
     "groupby_list:24, orderby_list:25, empty:1)))"},
    {"CREATE TABLE t2 (x) AS SELECT a FROM t HINT 'h'",
     "update:2(create_table_as:5(identifier:32[t2|T2], "
     "col_list:28(col_name:29(identifier:32[x|X])), "
     "query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), all:46), "
     "from_list:11(rel_name:12(identifier:32[t|T])), empty:13, groupby_list:24, orderby_list:25, "
     "empty:1)))"},
    {"CREATE VIEW v (x) AS SELECT a FROM t",
     "update:2(create_view:5(identifier:32[v|V], col_list:28(col_name:29(identifier:32[x|X])), "
     "query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), all:46), "
     "from_list:11(rel_name:12(identifier:32[t|T])), empty:13, groupby_list:24, orderby_list:25, "
     "empty:1)))"},
    {"CREATE PROCEDURE p (a int) AS SELECT a FROM t",
     "update:2(create_procedure:5(identifier:32[p|P], "
     "col_typename_list:35(col_typename:36(identifier:32[a|A], "
     "type_name:37(base_type_name_list:38(identifier:32[int|INT]), parameter_list:40, "
     "dimension_list:41), empty:1)), "
     "query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), all:46), "
     "from_list:11(rel_name:12(identifier:32[t|T])), empty:13, groupby_list:24, orderby_list:25, "
     "empty:1)))"},
    {"UPDATE t SET a = a + 1, b = NULL WHERE c <> 2",
     "update:2(update_stmt:5(identifier:32[t|T], "
     "attr_update_list:6(attr_assign:7(col_name:29(identifier:32[a|A]), "
     "plus:17(attr_or_rel_name:17(identifier:32[a|A]), literal:17(integer:21[1]))), "
     "attr_null:7(col_name:29(identifier:32[b|B]))), "
     "where_clause:13(not_equal:14(attr_or_rel_name:17(identifier:32[c|C]), "
     "literal:17(integer:21[2])))))"},
    {"SELECT * FROM t",
     "query:2(query_stmt:8(select_star:9(all:46), from_list:11(rel_name:12(identifier:32[t|T])), "
     "empty:13, groupby_list:24, orderby_list:25, empty:1))"},
    {"SELECT ALL a, b FROM t",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A]), "
     "attr_or_rel_name:17(identifier:32[b|B])), all:46), "
     "from_list:11(rel_name:12(identifier:32[t|T])), empty:13, groupby_list:24, orderby_list:25, "
     "empty:1))"},
    {"SELECT DISTINCT a FROM t x, u AS y, y IN v",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "distinct:46), from_list:11(rel_var:12(identifier:32[t|T], identifier:32[x|X]), "
     "rel_var:12(identifier:32[u|U], identifier:32[y|Y]), rel_var:12(identifier:32[v|V], "
     "identifier:32[y|Y])), empty:13, groupby_list:24, orderby_list:25, empty:1))"},
    {"SELECT a FROM (SELECT b FROM t) AS x (c)",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "all:46), "
     "from_list:11(table_expression:12(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17("
     "identifier:32[b|B])), all:46), from_list:11(rel_name:12(identifier:32[t|T])), empty:13, "
     "groupby_list:24, orderby_list:25, empty:1), identifier:32[x|X], "
     "col_list:28(col_name:29(identifier:32[c|C])))), empty:13, groupby_list:24, orderby_list:25, "
     "empty:1))"},
    {"SELECT a FROM t WHERE a IS NULL AND b IS NOT NULL OR NOT c",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "all:46), from_list:11(rel_name:12(identifier:32[t|T])), "
     "where_clause:13(or:14(and:14(is_null_predicate:14(attr_or_rel_name:17(identifier:32[a|A])), "
     "is_not_null_predicate:14(attr_or_rel_name:17(identifier:32[b|B]))), "
     "not:14(bool_expr:14(attr_or_rel_name:17(identifier:32[c|C]))))), groupby_list:24, "
     "orderby_list:25, empty:1))"},
    {"SELECT a FROM t WHERE a BETWEEN 1 AND 2 OR a NOT BETWEEN 3 AND 4",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "all:46), from_list:11(rel_name:12(identifier:32[t|T])), "
     "where_clause:13(or:14(between:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "const_expr:23(literal:17(integer:21[1])), const_expr:23(literal:17(integer:21[2]))), "
     "not_between:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "const_expr:23(literal:17(integer:21[3])), const_expr:23(literal:17(integer:21[4]))))), "
     "groupby_list:24, orderby_list:25, empty:1))"},
    {"SELECT a FROM t WHERE OID = '1.2' AND t->OID = '3'",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "all:46), from_list:11(rel_name:12(identifier:32[t|T])), "
     "where_clause:13(and:14(oid_ref:14(oid:19, string:58[1.2]), "
     "oid_ref:14(rel_oid:19(identifier:32[t|T]), string:58[3]))), groupby_list:24, "
     "orderby_list:25, empty:1))"},
    {"SELECT a FROM t WHERE a OVERLAPS b AND a NOT OVERLAPS b AND a NOT_OVERLAPS b",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "all:46), from_list:11(rel_name:12(identifier:32[t|T])), "
     "where_clause:13(and:14(and:14(overlaps:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "attr_or_rel_name:17(identifier:32[b|B])), "
     "not_overlaps:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "attr_or_rel_name:17(identifier:32[b|B]))), "
     "not_overlaps:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "attr_or_rel_name:17(identifier:32[b|B])))), groupby_list:24, orderby_list:25, empty:1))"},
    {"SELECT a FROM t WHERE a < 1 AND a <= 2 AND a > 3 AND a >= 4 AND a != 5",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "all:46), from_list:11(rel_name:12(identifier:32[t|T])), "
     "where_clause:13(and:14(and:14(and:14(and:14(less:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "literal:17(integer:21[1])), less_equal:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "literal:17(integer:21[2]))), greater:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "literal:17(integer:21[3]))), greater_equal:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "literal:17(integer:21[4]))), not_equal:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "literal:17(integer:21[5])))), groupby_list:24, orderby_list:25, empty:1))"},
    {"SELECT count(*), count(), COUNT(DISTINCT a), COUNT DISTINCT (a), sum(a), max(b) FROM t",
     "query:2(query_stmt:8(select_list:9(expr_list:10(builtin_func_call:17(identifier:32[count|"
     "COUNT], arg_list:20), builtin_func_call:17(identifier:32[count|COUNT], arg_list:20), "
     "distinct_aggregate:17(builtin_func_call:17(identifier:32[COUNT], "
     "arg_list:20(attr_or_rel_name:17(identifier:32[a|A])))), "
     "distinct_aggregate:17(builtin_func_call:17(identifier:32[COUNT], "
     "arg_list:20(attr_or_rel_name:17(identifier:32[a|A])))), "
     "builtin_func_call:17(identifier:32[sum|SUM], "
     "arg_list:20(attr_or_rel_name:17(identifier:32[a|A]))), "
     "builtin_func_call:17(identifier:32[max|MAX], "
     "arg_list:20(attr_or_rel_name:17(identifier:32[b|B])))), all:46), "
     "from_list:11(rel_name:12(identifier:32[t|T])), empty:13, groupby_list:24, orderby_list:25, "
     "empty:1))"},
    {"SELECT f(a, b), p.area(), x.y.z, date('2000-01-01'), INT(a) FROM t",
     "query:2(query_stmt:8(select_list:9(expr_list:10(func_call:17(identifier:32[f|F], "
     "arg_list:20(attr_or_rel_name:17(identifier:32[a|A]), "
     "attr_or_rel_name:17(identifier:32[b|B]))), "
     "invoke_method:17(attr_or_rel_name:17(identifier:32[p|P]), identifier:32[area|AREA], "
     "arg_list:20), reference:17(reference:17(attr_or_rel_name:17(identifier:32[x|X]), "
     "identifier:32[y|Y]), identifier:32[z|Z]), func_call:17(identifier:32[date|DATE], "
     "arg_list:20(literal:17(string:21[2000-01-01]))), builtin_func_call:17(identifier:32[INT], "
     "arg_list:20(attr_or_rel_name:17(identifier:32[a|A])))), all:46), "
     "from_list:11(rel_name:12(identifier:32[t|T])), empty:13, groupby_list:24, orderby_list:25, "
     "empty:1))"},
    {"SELECT -a, +b, 1.5e3, .5, 'x', TRUE, false, TARV_LITERAL(point, '(1,2)') FROM t",
     "query:2(query_stmt:8(select_list:9(expr_list:10(unary_minus:17(attr_or_rel_name:17("
     "identifier:32[a|A])), unary_plus:17(attr_or_rel_name:17(identifier:32[b|B])), "
     "literal:17(real:21[1.5e3]), literal:17(decimal:21[.5]), literal:17(string:21[x]), "
     "literal:17(boolean:21[TRUE]), literal:17(boolean:21[false|FALSE]), "
     "literal:17(tarv_literal:21(identifier:32[point|POINT], string:58[(1,2)]))), all:46), "
     "from_list:11(rel_name:12(identifier:32[t|T])), empty:13, groupby_list:24, orderby_list:25, "
     "empty:1))"},
    {"SELECT a FROM t GROUP BY a, t.b ORDER BY a DESC, b ASC, c",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "all:46), from_list:11(rel_name:12(identifier:32[t|T])), empty:13, "
     "groupby_list:24(attr_or_rel_name:18(identifier:32[a|A]), "
     "attref:18(attr_or_rel_name:18(identifier:32[t|T]), identifier:32[b|B])), "
     "orderby_list:25(dsc:26(identifier:32[a|A]), asc:26(identifier:32[b|B]), "
     "asc:26(identifier:32[c|C])), empty:1))"},
    {"SELECT a FROM t FOR UPDATE OF t, u",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "all:46), from_list:11(rel_name:12(identifier:32[t|T])), empty:13, groupby_list:24, "
     "orderby_list:25, rel_var_list:16(identifier:32[t|T], identifier:32[u|U])))"},
    {"SELECT a FROM t FOR UPDATE",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "all:46), from_list:11(rel_name:12(identifier:32[t|T])), empty:13, groupby_list:24, "
     "orderby_list:25, rel_var_list:16))"},
    {"SELECT a FROM t HINT 'hash join'",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "all:46), from_list:11(rel_name:12(identifier:32[t|T])), empty:13, groupby_list:24, "
     "orderby_list:25, empty:1))"},
    {"SELECT a FROM t WHERE (a = 1 OR b = 2) AND (c)",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "all:46), from_list:11(rel_name:12(identifier:32[t|T])), "
     "where_clause:13(and:14(or:14(equal:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "literal:17(integer:21[1])), equal:14(attr_or_rel_name:17(identifier:32[b|B]), "
     "literal:17(integer:21[2]))), bool_expr:14(attr_or_rel_name:17(identifier:32[c|C])))), "
     "groupby_list:24, orderby_list:25, empty:1))"},
    {"SELECT a FROM t WHERE a = (SELECT b FROM u)",
     "query:2(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:32[a|A])), "
     "all:46), from_list:11(rel_name:12(identifier:32[t|T])), "
     "where_clause:13(equal:14(attr_or_rel_name:17(identifier:32[a|A]), "
     "table_expression:17(query_stmt:8(select_list:9(expr_list:10(attr_or_rel_name:17(identifier:"
     "32[b|B])), all:46), from_list:11(rel_name:12(identifier:32[u|U])), empty:13, "
     "groupby_list:24, orderby_list:25, empty:1)))), groupby_list:24, orderby_list:25, empty:1))"},
};

}  // namespace parse_testing
