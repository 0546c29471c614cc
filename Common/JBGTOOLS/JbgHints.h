// The codec's compiler hints and its checked preconditions, in one spelling for every file.
// JBG_ASSERT checks what holds for every input (register ranges, line lengths, offsets the
// set-up chose, stripe bounds); what an input can break is a status, never an assert, since the
// fuzz builds run with the checks on. The checks are compiled in when the build defines
// JBG_ASSERTS to 1 (the CMake option of that name: on in Debug, sanitizer and fuzz builds, off in
// Release); otherwise the condition is not even evaluated.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define JBG_NOINLINE __attribute__((noinline))
#define JBG_ALWAYS_INLINE __attribute__((always_inline))
#define JBG_LIKELY(condition) __builtin_expect(!!(condition), 1)
#define JBG_UNLIKELY(condition) __builtin_expect(!!(condition), 0)
#else
#define JBG_NOINLINE
#define JBG_ALWAYS_INLINE
#define JBG_LIKELY(condition) (condition)
#define JBG_UNLIKELY(condition) (condition)
#endif

#if defined(JBG_ASSERTS) && JBG_ASSERTS
#include <cstdio>
#include <cstdlib>

// A broken invariant is a fault of the codec, not of the input: stop where it shows.
[[noreturn]] inline void jbgAssertFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: codec invariant broken: %s\n", file, line, condition);
    std::abort();
}

#define JBG_ASSERT(condition)                                                                                          \
    (JBG_LIKELY(condition) ? static_cast<void>(0) : jbgAssertFailed(#condition, __FILE__, __LINE__))
#else
#define JBG_ASSERT(condition) static_cast<void>(0)
#endif
