// The stack left to the running flow of control: what a walk whose depth
// its input sets (an expression tree of a statement) compares its need with
// before it goes deeper, so that it refuses the input rather than run into
// the guard page.
#pragma once

#include <cstddef>

// Bytes of stack below the caller's frame that the running thread may still
// use before the guard page beneath its stack; on the process's own stack
// (before the first switch, or the main thread), the bytes above the
// process stack's bound.
size_t sthread_stack_left();

// Every thread made after this call gets a stack of at least `bytes` (a
// larger request keeps its own). Stacks are mapped without reserve: pages
// never touched cost no memory.
void sthread_set_min_stack(size_t bytes);

// The stack of a thread that runs statements or their plans: the walks over
// a statement's expression trees recurse, and a tree of the parser's depth
// cap fits with room to spare. Pages never touched cost nothing.
#ifdef TARV_ASAN
// The sanitizers' frames are several times larger.
inline constexpr size_t kStatementStackBytes = 10u << 20;
#else
inline constexpr size_t kStatementStackBytes = 3u << 20;
#endif
