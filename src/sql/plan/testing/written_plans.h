// The plan texts the plan writer gives for statements over the
// optimizer tests' relations (EMP, DEPT, A, B, C and T of the search and
// check fixtures), temporary numbers renumbered from 0 in order of
// appearance. The writer's tests compare against them and the plan nodes'
// tests read them, so what is written is what is read.
#pragma once

namespace written_plans {

// One statement with the plan text expected for it. The tables below hold these rows as constant
// data, so a test can walk a table, plan sql and compare the result with text, or feed text to the
// plan nodes without planning at all. The tables are split by what a plan needs: plain queries,
// changes that write no result file, large columns that name an existing store, and large function
// results that need a store of their own. The rows are filled by position, so the order of the
// three fields is part of every initializer.
struct Plan {
  // The row's label, a string and not the identifier of a constant in spite of its k. No label
  // occurs twice across the tables of this namespace, so one names a single statement; keep that
  // so when adding a row.
  const char* name;
  // The statement as a user types it. Names may be in lower case here, while the plan has them in
  // upper case. The text depends on the fixture's relations as well as on this string: the plans
  // count EMP as 10000 tuples, DEPT and T as 100, A, B and C as 500, PICS and DOCS as 10. A change
  // to those sizes changes the estimates, and can change the plan, although the statement stays
  // the same.
  const char* sql;
  // The exact text, blanks at line ends and empty lines included, so an editor that strips
  // trailing blanks changes the expected value. The literals are raw: \044 stays four characters
  // for the plan's reader, where it is the octal escape of a dollar sign. Thus "\0441" is $1, the
  // operator's first input, "\0442" is $2, the second, and "DNO\044EMP" is the column DNO$EMP of
  // an earlier operator's output. The estimates line starts with tuples, pages and tuple width of
  // the output, then of each input: 3300 tuples of 32 bytes take ceil(3300 * 32 / 8192) = 13
  // pages, and a width of 0 still counts one page.
  const char* text;
};

// Queries in which each operator writes one temporary file, declared in the header, and outputalgo
// names the last. Some rows pin down a rewrite: kNegations turns not (dno < 3 or budget <> 2.5)
// into dno >= 3 and budget = 2.5; kThreeWayJoin needs one equality per join, though the statement
// has three; kIndexScan gives eno = 5 to the index and leaves dno < 3 as the second predicate;
// kFilteredRowCount puts a scan before the aggregate. The number in count%2^AGGR is the item's
// position in the select list from 0, so the same count standing alone is count%0^AGGR.
inline constexpr Plan kPlans[] = {
    {"kSelectWithPredicate", "select emp.sal from emp where emp.dno > 5",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile EMP

filescan $$__tmpfile0 temporary yes EMP
1
SAL$EMP $NULL attribute SAL relation "\0441"
> 309 110 BOOL 2 attribute DNO relation "\0441" literal INT '5' 
optional partitioning SELF NONE
optional estimates 3300 13 32 10000 40 32 0 0 0 0 0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kHashJoin", "select emp.sal from emp, dept where emp.dno = dept.dno",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile EMP

heapfile DEPT

hashjoin $$__tmpfile0 temporary yes EMP DEPT 1
SAL$EMP $NULL attribute SAL relation "\0441"
= 303 113 BOOL 2 attribute DNO relation "\0441" attribute DNO relation "\0442" 
empty BOOL 0 
optional partitioning HASH DNO HASH DNO
optional estimates 100000 782 64 10000 40 32 100 1 32 0 0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kHashJoinPartitioned", "select e1.sal from emp e1, emp e2 where e1.eno = e2.eno",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile EMP

heapfile EMP

hashjoin $$__tmpfile0 temporary yes EMP EMP 1
SAL$E1 $NULL attribute SAL relation "\0441"
= 303 113 BOOL 2 attribute ENO relation "\0441" attribute ENO relation "\0442" 
empty BOOL 0 
optional partitioning SELF NONE SELF NONE
optional estimates 10000 79 64 10000 40 32 10000 40 32 0 0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kGroupedAggregation", "select dno, sal, count(eno) from emp group by dno, sal",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile EMP

aggralgo $$__tmpfile0 temporary yes EMP
3
DNO$EMP $NULL attribute DNO relation "\0441"
SAL$EMP $NULL attribute SAL relation "\0441"
count%2^AGGR $NULL aggregate count 97 40 INT 1 attribute ENO relation "\0441" 
empty BOOL 0 
2 DNO SAL 
optional partitioning HASH DNO
optional estimates 1000 2 15 10000 40 32 0 0 0 0 0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kAggregationWithoutGrouping", "select count(eno) from emp",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile EMP

aggralgo $$__tmpfile0 temporary yes EMP
1
count%0^AGGR $NULL aggregate count 97 40 INT 1 attribute ENO relation "\0441" 
empty BOOL 0 
0 
optional partitioning SELF NONE
optional estimates 1 1 15 10000 40 32 0 0 0 0 0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kNegations", "select * from dept where not (dno < 3 or budget <> 2.5)",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile DEPT

filescan $$__tmpfile0 temporary yes DEPT
3
DNO$DEPT $NULL attribute DNO relation "\0441"
BUDGET$DEPT $NULL attribute BUDGET relation "\0441"
DNO2$DEPT $NULL attribute DNO2 relation "\0441"
and >= 313 112 BOOL 2 attribute DNO relation "\0441" literal INT '3'  = 342 113 BOOL 2 attribute BUDGET relation "\0441" literal REAL '2.5' 
optional partitioning SELF NONE
optional estimates 7 1 32 100 1 32 0 0 0 0 0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kDistinct", "select distinct dno from emp",
     R"(createTmpFile $$__tmpfile0

createTmpFile $$__tmpfile1

END_OF_HEADER


heapfile EMP

filescan $$__tmpfile0 temporary yes EMP
1
DNO$EMP $NULL attribute DNO relation "\0441"
empty BOOL 0 
optional partitioning SELF NONE
optional estimates 10000 40 32 10000 40 32 0 0 0 0 0

distinctalgo $$__tmpfile1 temporary yes $$__tmpfile0
1
DNO$EMP $NULL attribute "DNO\044EMP" relation "\0441"
empty BOOL 0 
0 
optional partitioning SELF NONE
optional estimates 10000 40 32 10000 40 32 0 0 0 0 0

outputalgo $$__tmpfile1 temporary yes

END_OF_PLAN


)"},
    {"kThreeWayJoin", "select a.x from a, b, c where a.x = c.x and b.x = c.x and a.x = b.x",
     R"(createTmpFile $$__tmpfile0

createTmpFile $$__tmpfile1

END_OF_HEADER


heapfile B

heapfile C

hashjoin $$__tmpfile0 temporary yes B C 2
X$C $NULL attribute X relation "\0442"
X$B $NULL attribute X relation "\0441"
= 303 113 BOOL 2 attribute X relation "\0441" attribute X relation "\0442" 
empty BOOL 0 
optional partitioning HASH X HASH X
optional estimates 25000 196 64 500 2 32 500 2 32 0 0

heapfile A

hashjoin $$__tmpfile1 temporary yes $$__tmpfile0 A 1
X$A $NULL attribute X relation "\0442"
= 303 113 BOOL 2 attribute "X\044B" relation "\0441" attribute X relation "\0442" 
empty BOOL 0 
optional partitioning SELF NONE HASH X
optional estimates 1250000 14649 96 25000 196 64 500 2 32 0 0

outputalgo $$__tmpfile1 temporary yes

END_OF_PLAN


)"},
    {"kOidAndComparison", "select a from t where oid = '1.0.2.1024.77.3' and a > 5",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile T

filescan $$__tmpfile0 temporary yes T
1
A$T $NULL attribute A relation "\0441"
and > 309 110 BOOL 2 attribute A relation "\0441" literal INT '5'  = 661 113 BOOL 2 attribute __oid relation "\0441" literal TVOID '1.0.2.1024.77.3' 
optional partitioning SELF NONE
optional estimates 1 1 0 100 1 0 0 0 0 0 0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kOidAlone", "select a from t where oid = '1.0.2.1024.77.3'",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile T

filescan $$__tmpfile0 temporary yes T
1
A$T $NULL attribute A relation "\0441"
= 661 113 BOOL 2 attribute __oid relation "\0441" literal TVOID '1.0.2.1024.77.3' 
optional partitioning SELF NONE
optional estimates 1 1 0 100 1 0 0 0 0 0 0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kIndexScan", "select emp.sal from emp where emp.eno = 5 and emp.dno < 3",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


index EMP ENO

indexscan $$__tmpfile0 temporary yes EMP ENO
1
SAL$EMP $NULL attribute SAL relation "\0441"
= 303 113 BOOL 2 attribute ENO relation "\0441" literal INT '5' 
< 307 109 BOOL 2 attribute DNO relation "\0441" literal INT '3' 
optional partitioning SELF NONE
optional estimates 1 1 32 10000 40 32 0 0 0 0 0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kOrderBy", "select sal from emp order by sal",
     R"(createTmpFile $$__tmpfile0

createTmpFile $$__tmpfile1

END_OF_HEADER


heapfile EMP

filescan $$__tmpfile0 temporary yes EMP
1
SAL$EMP $NULL attribute SAL relation "\0441"
empty BOOL 0 
optional partitioning SELF NONE
optional estimates 10000 40 32 10000 40 32 0 0 0 0 0

sort $$__tmpfile1 temporary yes $$__tmpfile0 1 "SAL\044EMP" "SAL\044EMP" ascending yes
eliminate_duplicates no in_place_flag no
1
SAL$EMP $NULL attribute "SAL\044EMP" relation "\0441"

optional partitioning SELF NONE
optional estimates 10000 40 32 10000 40 32 0 0 0 0 0

outputalgo $$__tmpfile1 temporary yes

END_OF_PLAN


)"},
    // A row count has no operand.
    {"kRowCount", "select count(*) from emp",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile EMP

aggralgo $$__tmpfile0 temporary yes EMP
1
count%0^AGGR $NULL aggregate count 5 40 INT 0 
empty BOOL 0 
0 
optional partitioning SELF NONE
optional estimates 1 1 15 10000 40 32 0 0 0 0 0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kFilteredRowCount", "select count(*) from emp where dno > 5",
     R"(createTmpFile $$__tmpfile0

createTmpFile $$__tmpfile1

END_OF_HEADER


heapfile EMP

filescan $$__tmpfile0 temporary yes EMP
1
DNO$EMP $NULL attribute DNO relation "\0441"
> 309 110 BOOL 2 attribute DNO relation "\0441" literal INT '5' 
optional partitioning SELF NONE
optional estimates 3300 13 32 10000 40 32 0 0 0 0 0

aggralgo $$__tmpfile1 temporary yes $$__tmpfile0
1
count%0^AGGR $NULL aggregate count 5 40 INT 0 
empty BOOL 0 
0 
optional partitioning SELF NONE
optional estimates 1 1 15 3300 13 32 0 0 0 0 0

outputalgo $$__tmpfile1 temporary yes

END_OF_PLAN


)"},
    {"kGroupedRowCount", "select dno, count(*) from emp group by dno",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile EMP

aggralgo $$__tmpfile0 temporary yes EMP
2
DNO$EMP $NULL attribute DNO relation "\0441"
count%1^AGGR $NULL aggregate count 5 40 INT 0 
empty BOOL 0 
1 DNO 
optional partitioning HASH DNO
optional estimates 1000 2 15 10000 40 32 0 0 0 0 0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
};

// Updates and deletes: compared by the writer's tests, and built by the
// plan nodes into the change each names.
inline constexpr Plan kChangePlans[] = {
    {"kSeqUpdate", "UPDATE t SET b = 7 WHERE a > 5",
     R"(END_OF_HEADER


heapfile T

seq_update T 1
B $NULL literal INT '7'
> 309 110 BOOL 2 attribute A relation "\0441" literal INT '5' 

END_OF_PLAN


)"},
    {"kSeqDelete", "DELETE FROM t WHERE a > 5",
     R"(END_OF_HEADER


heapfile T

seq_delete T > 309 110 BOOL 2 attribute A relation "\0441" literal INT '5' 

END_OF_PLAN


)"},
    {"kIdxUpdate", "UPDATE emp SET sal = 2.5 WHERE eno = 3",
     R"(END_OF_HEADER


index EMP ENO

idx_update EMP ENO 1
SAL $NULL literal REAL '2.5'
= 303 113 BOOL 2 attribute ENO relation "\0441" literal INT '3' 
empty BOOL 0 

END_OF_PLAN


)"},
    {"kIdxDelete", "DELETE FROM emp WHERE eno = 3",
     R"(END_OF_HEADER


index EMP ENO

idx_delete EMP ENO
= 303 113 BOOL 2 attribute ENO relation "\0441" literal INT '3' 
empty BOOL 0 

END_OF_PLAN


)"},
};

// Large columns: the base relation's store named by the projection and
// associated with the output.
inline constexpr Plan kLargePlans[] = {
    {"kLargeColumn", "select photo from pics where id > 3",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile PICS

filescan $$__tmpfile0 temporary yes PICS
1
PHOTO$PICS 1 PHOTO%PICS.0 attribute PHOTO relation "\0441"
> 309 110 BOOL 2 attribute ID relation "\0441" literal INT '3' 
optional partitioning SELF NONE
optional estimates 4 1 0 10 1 0 0 0 0 0 0

associateTmpStore PHOTO%PICS.0 $$__tmpfile0

associateStoreWithAttr PHOTO%PICS.0 PHOTO$PICS.0 $$__tmpfile0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kLargeColumnJoin", "select p1.photo, p2.id from pics p1, pics p2 where p1.id = p2.id",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile PICS

heapfile PICS

hashjoin $$__tmpfile0 temporary yes PICS PICS 2
PHOTO$P1 1 PHOTO%PICS.0 attribute PHOTO relation "\0441"
ID$P2 $NULL attribute ID relation "\0442"
= 303 113 BOOL 2 attribute ID relation "\0441" attribute ID relation "\0442" 
empty BOOL 0 
optional partitioning HASH ID HASH ID
optional estimates 10 1 0 10 1 0 10 1 0 0 0

associateTmpStore PHOTO%PICS.0 $$__tmpfile0

associateStoreWithAttr PHOTO%PICS.0 PHOTO$P1.0 $$__tmpfile0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
};

// Functions with large results (the session's database prefixes every
// store a store list names; the writer's tests open none): at an item's
// root into a temporary store of the output, declared in the header and
// associated with the output, its producing operator and the item; below
// the root and in a predicate into the operator's own store.
inline constexpr Plan kLargeResultPlans[] = {
    {"kLargeFunction", "select body.upper() from docs where id > 3",
     R"(createTmpFile $$__tmpfile0

createTmpStore $$__tmpfile1

END_OF_HEADER


heapfile DOCS

filescan $$__tmpfile0 temporary yes DOCS
1
BODY.upper^FUNC$DOCS%0 1 $$__tmpfile1 method_invoke upper 855 120 TEXT 2 attribute BODY relation "\0441" literal LARGESTORES '1;<".$$__tmpfile1";"65535.65535.0.4294967295";>;<0,0>;false' 
> 309 110 BOOL 2 attribute ID relation "\0441" literal INT '3' 
optional partitioning SELF NONE
optional estimates 4 1 0 10 1 0 0 0 0 0 0

associateTmpStore $$__tmpfile1 $$__tmpfile0

associateTmpStorePartitionWithPrevOp $$__tmpfile1

associateStoreWithAttr $$__tmpfile1 BODY.upper^FUNC$DOCS%0.0 $$__tmpfile0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kLargeFunctionBelowTheRoot", "select body.upper().lower() from docs",
     R"(createTmpFile $$__tmpfile0

createTmpStore $$__tmpfile1

END_OF_HEADER


heapfile DOCS

filescan $$__tmpfile0 temporary yes DOCS
1
EXPR.lower%0^FUNC 1 $$__tmpfile1 method_invoke lower 854 119 TEXT 2 method_invoke upper 855 120 TEXT 2 attribute BODY relation "\0441" literal LARGESTORES '1;<"\044OperatorStore";"65535.65535.0.4294967295";>;<0,0>;false'  literal LARGESTORES '1;<".$$__tmpfile1";"65535.65535.0.4294967295";>;<0,0>;false' 
empty BOOL 0 
optional partitioning SELF NONE
optional estimates 10 1 0 10 1 0 0 0 0 0 0

associateTmpStore $$__tmpfile1 $$__tmpfile0

associateTmpStorePartitionWithPrevOp $$__tmpfile1

associateStoreWithAttr $$__tmpfile1 EXPR.lower%0^FUNC.0 $$__tmpfile0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
    {"kLargeFunctionInAPredicate", "select id from docs where body.upper().char_length() > 3",
     R"(createTmpFile $$__tmpfile0

END_OF_HEADER


heapfile DOCS

filescan $$__tmpfile0 temporary yes DOCS
1
ID$DOCS $NULL attribute ID relation "\0441"
> 309 110 BOOL 2 method_invoke char_length 850 115 INT 1 method_invoke upper 855 120 TEXT 2 attribute BODY relation "\0441" literal LARGESTORES '1;<"\044OperatorStore";"65535.65535.0.4294967295";>;<0,0>;false'   literal INT '3' 
optional partitioning SELF NONE
optional estimates 4 1 0 10 1 0 0 0 0 0 0

outputalgo $$__tmpfile0 temporary yes

END_OF_PLAN


)"},
};

}  // namespace written_plans
