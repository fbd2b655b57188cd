/*
 * rb_plugin.h - the records and calling conventions that a REALbasic host
 * and a plugin exchange.
 *
 * Shared, byte for byte, by the plugin and by the host stand-in. The layout
 * that hosts register is the 32-bit one (i386): there every field below is
 * one 32-bit word and the static_asserts at the end pin the offsets. In a
 * 64-bit build the same fields keep their order with natural alignment, so
 * pointers and pointer-sized words move to 8-byte boundaries; the offsets in
 * that layout are given beside each field as "32-bit / 64-bit".
 *
 * Plain C, so that the records can be initialised statically.
 */
#ifndef RBPLUGIN_RB_PLUGIN_H
#define RBPLUGIN_RB_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Values ------------------------------------------------------------ */

/* A script's Integer: 32-bit signed, whatever the pointer width. */
typedef int32_t RBInteger;
/* A script's Boolean: one byte, 0 for false. */
typedef uint8_t RBBoolean;

/* Host references. nil is the null reference for each of them. */
typedef struct REALstringStruct *REALstring;
typedef struct REALobjectStruct *REALobject;
typedef struct REALmemoryBlockStruct *REALmemoryBlock;
typedef struct REALfolderItemStruct *REALfolderItem;

/* Platform records that folder items are turned into. Their contents belong
 * to the platform (CoreServices or its stand-in); the host fills them. */
struct FSRef;
struct FSSpec;
struct HFSUniStr255;

/* The registration records, defined below; named here so that the entry
 * point types can take them (in C, a struct first named in a parameter list
 * would be another type). */
struct REALclassDefinition;
struct REALmethodDefinition;

/*
 * The host string record. A plugin reads two words of it in place and
 * nothing else:
 *   buffer  (4 / 8):  the storage; the string's bytes begin one byte in.
 *   length  (12 / 20): the number of bytes, signed.
 * There is no zero byte after the last byte of the data: a plugin that needs
 * a NUL-terminated text copies it first.
 */
struct REALstringStruct {
    uint32_t hostWord0;       /* 0 / 0: the host's own */
    const char *buffer;       /* 4 / 8 */
    uint32_t hostWord2;       /* 8 / 16: the host's own */
    int32_t length;           /* 12 / 20 */
};

/* The bytes of a non-nil host string, and its byte length. */
#define RB_STRING_BYTES(s) ((const unsigned char *)((s)->buffer + 1))
#define RB_STRING_LENGTH(s) ((s)->length)

/* Encoding tags, in CFStringEncoding numbering. */
#define RB_ENCODING_MAC_ROMAN 0x0000u
#define RB_ENCODING_ASCII 0x0600u
#define RB_ENCODING_BINARY 0xFFFFu /* bytes with no text encoding */

/* ---- Handlers and entry points ------------------------------------------ */

/* Any handler or host entry point, before it is cast to its real type. */
typedef void (*REALproc)(void);

/* Maps a NUL-terminated entry-point name to the entry point, or null. */
typedef REALproc (*REALresolver)(const char *entryName);

/* The exported function through which the host enters a plugin. */
typedef void (*REALPluginMainProc)(REALresolver resolver);

/*
 * How the host calls registered handlers (C calling convention):
 *   global method      f(params...)                    -> result or void
 *   class method       f(REALobject, params...)        -> result or void
 *   property getter    f(REALobject, intptr_t param)   -> value
 *   property setter    f(REALobject, intptr_t param, value) -> void
 *   constructor, destructor  f(REALobject)             -> void
 * Parameter and result types follow the declaration text: integer is
 * RBInteger, boolean is RBBoolean, double is double, string is REALstring,
 * memoryblock is REALmemoryBlock, folderitem is REALfolderItem, any class
 * is REALobject.
 */
typedef void (*RBObjectProc)(REALobject instance);

/* In place of a getter or setter: the host serves the property itself by
 * reading or writing the RBInteger at byte offset `param` of the instance
 * data. The all-ones word. */
#define RB_STANDARD_ACCESSOR ((REALproc)(~(uintptr_t)0))

/*
 * The host entry points, one row each:
 *   X(name, procedure type, result type, result on failure, (parameters), (arguments))
 * The name is what the resolver is asked for (RB_ENTRY_NAME gives it as
 * text); the procedure type is defined from the row. The result on failure
 * is what a caller gets where the host has no such entry point, or where
 * the call cannot be made. Results that the host reports as a boolean are
 * one byte.
 *
 * The plugin makes one slot and one caller of each entry point from this
 * list, and the host stand-in one C function around its body of each.
 */
#define RB_ENTRY_POINTS(X)                                                                      \
    X(RegisterPluginVersion, RBRegisterPluginVersionProc, void, 0, (RBInteger version),         \
      (version))                                                                                \
    X(PluginRegisterClass, RBPluginRegisterClassProc, void, 0,                                  \
      (struct REALclassDefinition * def), (def))                                                \
    X(PluginRegisterMethod, RBPluginRegisterMethodProc, void, 0,                                \
      (struct REALmethodDefinition * def), (def))                                               \
    X(REALBuildString, RBBuildStringProc, REALstring, 0, (const void *bytes, RBInteger count),  \
      (bytes, count))                                                                           \
    X(REALSetStringEncoding, RBSetStringEncodingProc, void, 0,                                  \
      (REALstring s, uint32_t encoding), (s, encoding))                                         \
    X(REALLockString, RBLockStringProc, void, 0, (REALstring s), (s))                           \
    X(REALUnlockString, RBUnlockStringProc, void, 0, (REALstring s), (s))                       \
    X(memoryBlockGetPtr, RBMemoryBlockGetPtrProc, void *, 0, (REALmemoryBlock block), (block))  \
    /* An entry point that hosts of this family may offer: the size in bytes                    \
     * of a memory block, or a negative value when the host does not know it. */               \
    X(memoryBlockGetSize, RBMemoryBlockGetSizeProc, RBInteger, -1, (REALmemoryBlock block),     \
      (block))                                                                                  \
    X(PluginNewInstance, RBPluginNewInstanceProc, REALobject, 0, (const char *className),       \
      (className))                                                                              \
    X(RuntimeRaiseException, RBRuntimeRaiseExceptionProc, void, 0, (REALobject exception),      \
      (exception))                                                                              \
    X(REALSetPropValueString, RBSetPropValueStringProc, RBBoolean, 0,                           \
      (REALobject instance, const char *propertyName, REALstring value),                        \
      (instance, propertyName, value))                                                          \
    X(REALFSRefFromFolderItem, RBFSRefFromFolderItemProc, RBBoolean, 0,                         \
      (REALfolderItem item, struct FSRef *ref, struct HFSUniStr255 *leafName),                  \
      (item, ref, leafName))                                                                    \
    X(REALFSSpecFromFolderItem, RBFSSpecFromFolderItemProc, RBBoolean, 0,                       \
      (struct FSSpec * fileSpec, REALfolderItem item), (fileSpec, item))

#define RB_ENTRY_PROC_TYPE(name, Proc, Result, failure, params, args) typedef Result(*Proc) params;
RB_ENTRY_POINTS(RB_ENTRY_PROC_TYPE)
#undef RB_ENTRY_PROC_TYPE

/* Each entry point's place in the list. */
#define RB_ENTRY_ID(name, ...) RB_ENTRY_ID_##name,
enum RBEntryPointId { RB_ENTRY_POINTS(RB_ENTRY_ID) RB_ENTRY_POINT_COUNT };
#undef RB_ENTRY_ID

/* An entry point's name as text, for the resolver and for messages; only a
 * name in the list compiles. */
#define RB_ENTRY_NAME(name) (sizeof(RB_ENTRY_ID_##name) ? #name : #name)

/* Not an entry point of the list: the name under which a PowerPC host's
 * handed resolver gives the resolver itself (below). */
#define RB_ENTRY_RESOLVER_PPC "ResolverPPC"

/* On PowerPC the resolver that the host hands to REALPluginMain answers only
 * RB_ENTRY_RESOLVER_PPC, with the resolver for every other name. 1 there,
 * 0 on every other processor, where the handed resolver is that resolver. */
#if defined(__ppc__) || defined(__powerpc__)
#define RB_HANDED_RESOLVER_PPC 1
#else
#define RB_HANDED_RESOLVER_PPC 0
#endif

/* The plugin interface version that hosts of this family accept. */
#define RB_PLUGIN_INTERFACE_VERSION 9

/* ---- Registration records ------------------------------------------------ */

/* A class method or a global method. */
typedef struct REALmethodDefinition {
    REALproc handler;          /* 0 / 0 */
    REALproc secondHandler;    /* 4 / 8: empty for methods */
    const char *declaration;   /* 8 / 16: "Name(p as type, ...) as type" */
    uint32_t flags;            /* 12 / 24 */
} REALmethodDefinition;

/* A property. getter: a handler or RB_STANDARD_ACCESSOR; setter: a handler,
 * RB_STANDARD_ACCESSOR, or null for a read-only property. */
typedef struct REALproperty {
    const char *group;         /* 0 / 0: empty */
    const char *name;          /* 4 / 8 */
    const char *type;          /* 8 / 16: "Integer", "String", "Boolean" */
    uint32_t flags;            /* 12 / 24 */
    REALproc getter;           /* 16 / 32 */
    REALproc setter;           /* 20 / 40 */
    intptr_t param;            /* 24 / 48: field offset for the marker, else 0 */
    const char *editor;        /* 28 / 56: empty */
} REALproperty;

/* A class constant: its declaration alone, "kNAME = value". */
typedef struct REALconstant {
    const char *declaration;   /* 0 / 0 */
    const char *unused1;       /* 4 / 8: empty */
    const char *unused2;       /* 8 / 16: empty */
} REALconstant;

/* A class definition, version 9. The host writes instanceDataOffset when
 * the class is registered; a plugin never does. Handlers find their
 * instance data at (char *)instance + instanceDataOffset. */
typedef struct REALclassDefinition {
    uint32_t version;                  /* 0 / 0: 9 */
    const char *name;                  /* 4 / 8 */
    const char *superName;             /* 8 / 16 */
    uint32_t dataSize;                 /* 12 / 24 */
    uint32_t instanceDataOffset;       /* 16 / 28: set by the host */
    REALproc constructor;              /* 20 / 32 */
    REALproc destructor;               /* 24 / 40 */
    REALproperty *properties;          /* 28 / 48 */
    uint32_t propertyCount;            /* 32 / 56 */
    REALmethodDefinition *methods;     /* 36 / 64 */
    uint32_t methodCount;              /* 40 / 72 */
    REALconstant *constants;           /* 44 / 80 */
    uint32_t constantCount;            /* 48 / 88 */
    uint32_t flags;                    /* 52 / 92 */
    /* Members this interface does not use here; left empty. */
    void *events;                      /* 56 / 96 */
    uint32_t eventCount;               /* 60 / 104 */
    void *eventInstances;              /* 64 / 112 */
    uint32_t eventInstanceCount;       /* 68 / 120 */
    const char *interfaces;            /* 72 / 128 */
    void *sharedProperties;            /* 76 / 136 */
    uint32_t sharedPropertyCount;      /* 80 / 144 */
    void *sharedMethods;               /* 84 / 152 */
    uint32_t sharedMethodCount;        /* 88 / 160 */
} REALclassDefinition;

#define RB_CLASS_DEFINITION_VERSION 9

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks -------------------------------------------------------- */

#ifdef __cplusplus
#define RB_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define RB_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
/* The registered 32-bit layout. */
RB_STATIC_ASSERT(offsetof(struct REALstringStruct, buffer) == 4, "string buffer at 4");
RB_STATIC_ASSERT(offsetof(struct REALstringStruct, length) == 12, "string length at 12");
RB_STATIC_ASSERT(sizeof(REALmethodDefinition) == 16, "method entry is 4 words");
RB_STATIC_ASSERT(offsetof(REALmethodDefinition, declaration) == 8, "declaration at 8");
RB_STATIC_ASSERT(sizeof(REALproperty) == 32, "property entry is 8 words");
RB_STATIC_ASSERT(offsetof(REALproperty, getter) == 16, "getter at 16");
RB_STATIC_ASSERT(offsetof(REALproperty, param) == 24, "parameter word at 24");
RB_STATIC_ASSERT(sizeof(REALconstant) == 12, "constant entry is 3 words");
RB_STATIC_ASSERT(offsetof(REALclassDefinition, dataSize) == 12, "data size at 12");
RB_STATIC_ASSERT(offsetof(REALclassDefinition, instanceDataOffset) == 16, "offset word at 16");
RB_STATIC_ASSERT(offsetof(REALclassDefinition, properties) == 28, "properties at 28");
RB_STATIC_ASSERT(offsetof(REALclassDefinition, methods) == 36, "methods at 36");
RB_STATIC_ASSERT(offsetof(REALclassDefinition, constants) == 44, "constants at 44");
RB_STATIC_ASSERT(offsetof(REALclassDefinition, flags) == 52, "flags at 52");
RB_STATIC_ASSERT(sizeof(REALclassDefinition) == 92, "class definition is 23 words");
#else
/* The 64-bit layout: same order, natural alignment. */
RB_STATIC_ASSERT(offsetof(struct REALstringStruct, buffer) == 8, "string buffer at 8");
RB_STATIC_ASSERT(offsetof(struct REALstringStruct, length) == 20, "string length at 20");
RB_STATIC_ASSERT(offsetof(REALclassDefinition, instanceDataOffset) == 28, "offset word at 28");
RB_STATIC_ASSERT(offsetof(REALclassDefinition, flags) == 92, "flags at 92");
#endif

#endif /* RBPLUGIN_RB_PLUGIN_H */
