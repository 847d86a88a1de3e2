// The driver's runs that operators of the parse tree reach through
// Bstage_hooks (sql/parse/bop.h), installed with the operators.
#pragma once

struct Bastnode_t;

// Names an UPDATE's relation as its plan's target, then plans it and runs
// the plan.
int Bexecute_update(Bastnode_t& n);
// Puts a temporary relation in the place of the view n names, read into it
// by a nested statement.
void Bmaterialize_view(Bastnode_t& n);
