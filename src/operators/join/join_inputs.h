// What the two-input joins share on either side of their message: the
// relation records of both inputs on the coordinator, and the stored names
// of both inputs and of the output on a data server.
#pragma once

#include "framework/real_operator.h"
#include "local/local_ops.h"

struct ExtentRec;
class PredExpr;
class TupleProcessor;

// The relation records of op's two inputs, by the inputs' own names, from
// the session's catalog: 0, 13 without a catalog, 2 without both inputs, or
// the catalog's error, traced.
int joinInputRelations(const RealOperator& op, ExtentRec& rel0, ExtentRec& rel1);

// The head of a join's message after its opcode: the database name and the
// names of input 0, input 1 and the output, made into their stored names.
// 0 or the first failure (45 for a name that does not hold), traced.
int unpackJoinFiles(Valise& v, StoreName& in0, StoreName& in1, StoreName& out);

// The head the hash and spatial joins' messages share: op's code, the
// session's database, the names of its two inputs and output, its two join
// expressions and its processor. 0 or the first failure, traced.
int packJoinHead(Valise& v, const RealOperator& op, const PredExpr (&joinExprs)[2],
                 TupleProcessor& proc);
// Its reading on a data server after the opcode: the stored names, the two
// expressions and the processor. 0 or the first failure, traced.
int unpackJoinHead(Valise& v, StoreName& in0, StoreName& in1, StoreName& out, PredExpr (&exprs)[2],
                   TupleProcessor& proc);
