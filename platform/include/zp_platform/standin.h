/*
 * standin.h - the controls of the platform stand-in, for the host stand-in
 * and for tests. Not part of the platform: the plugin never includes this.
 *
 * Making references. The host fills file references and legacy file records for its
 * folder items with ZPPlatformMakeFSRef and ZPPlatformMakeFSSpec; what they
 * hold inside is the stand-in's own (a key into its table of places), so a
 * plugin that receives them has no path until it asks for one.
 *
 * Accounting. Every object is counted while it holds a reference. Misuse
 * that the stand-in can see is recorded as a fault, in order: a release or
 * retain of something that is not a live object (an over-release among
 * them), a null or foreign argument where an object or record is required,
 * a form, style or encoding other than the ones offered, normalising a
 * string that is not mutable, and so on.
 *
 * Failing on purpose. A test can make one operation fail for a number of
 * calls, after letting a number of calls through. A failing call does no
 * work and reports failure the way the operation reports it: null for the
 * create and copy operations, false for CFStringGetCString, an error code
 * (ioErr) for FSpMakeFSRef, 0 (an empty string) for CFStringGetLength; a
 * failing CFStringNormalize leaves the string as it was. CFRetain and
 * CFRelease cannot be made to fail.
 *
 * Operation names are the platform's names ("CFStringCreateMutableCopy")
 * or the stand-in's own ("ZPPlatformMakeFSRef", "ZPPlatformMakeFSSpec").
 * All of it is safe to call from several threads.
 */
#ifndef ZP_PLATFORM_STANDIN_H
#define ZP_PLATFORM_STANDIN_H

#ifdef ZP_PLATFORM_FRAMEWORKS
#error "the platform stand-in's controls exist only where the stand-in replaces the frameworks"
#endif

#include <zp_platform/platform.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills ref for the existing object at path (followed through symbolic
 * links, made absolute). False, ref untouched, when there is none. */
ZP_PLATFORM_API Boolean ZPPlatformMakeFSRef(const char *path, struct FSRef *ref);

/* Fills fileSpec for the place at path, whose object need not exist but whose
 * parent folder must. False, fileSpec untouched, otherwise. */
ZP_PLATFORM_API Boolean ZPPlatformMakeFSSpec(const char *path, struct FSSpec *fileSpec);

/* Objects that hold at least one reference. */
ZP_PLATFORM_API long ZPPlatformLiveObjects(void);

/* Faults recorded so far, the i-th of them (null past the end), and
 * forgetting them. */
ZP_PLATFORM_API long ZPPlatformFaultCount(void);
ZP_PLATFORM_API const char *ZPPlatformFault(long index);
ZP_PLATFORM_API void ZPPlatformClearFaults(void);

/* After the next `skip` calls of the operation, makes `times` calls fail;
 * replaces any plan the operation had. False for an unknown name or one
 * that cannot fail. */
ZP_PLATFORM_API Boolean ZPPlatformFailOperation(const char *name, int skip, int times);

/* Calls of an operation since the last reset (0 for an unknown name), and
 * of all operations together. Failed calls count; calls of these controls
 * do not. */
ZP_PLATFORM_API long ZPPlatformCallCount(const char *name);
ZP_PLATFORM_API long ZPPlatformTotalCalls(void);

/* Forgets call counts, failure plans and faults. Live objects stay. */
ZP_PLATFORM_API void ZPPlatformReset(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZP_PLATFORM_STANDIN_H */
