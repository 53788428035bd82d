// Thread safety: compile-time only; clang's -Wthread-safety reads these.
#pragma once

#if defined(__clang__)
// On clang each macro becomes the matching thread-safety attribute, which -Wthread-safety checks.
#define MIRAKON_TSA(x) __attribute__((x))
#else
// Other compilers get empty expansions, so annotated code still builds, just without the checks.
#define MIRAKON_TSA(x)
#endif

#define CAPABILITY(x) MIRAKON_TSA(capability(x))
#define SCOPED_CAPABILITY MIRAKON_TSA(scoped_lockable)
#define GUARDED_BY(x) MIRAKON_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) MIRAKON_TSA(pt_guarded_by(x))
#define REQUIRES(...) MIRAKON_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) MIRAKON_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) MIRAKON_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) MIRAKON_TSA(release_capability(__VA_ARGS__))
// Exempts a function the analysis cannot follow.
#define NO_THREAD_SAFETY_ANALYSIS MIRAKON_TSA(no_thread_safety_analysis)
