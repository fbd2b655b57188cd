/*
 * A bare host: a plain C program that exports nothing and links nothing of
 * the plugin's, loading the module the way any process would.
 *
 *   bare_host MODULE none          the resolver knows no entry point
 *   bare_host MODULE registration  it knows only RegisterPluginVersion,
 *                                  PluginRegisterClass, PluginRegisterMethod
 *   bare_host MODULE full          it knows every entry point below
 *   bare_host MODULE without NAME  every entry point but NAME
 *   bare_host MODULE null          REALPluginMain is handed no resolver
 *   bare_host MODULE each          "full", "null", then "without NAME" for
 *                                  each entry point in turn, each in a
 *                                  process of its own
 *
 * Every mode loads the module with RTLD_NOW | RTLD_LOCAL, so every symbol
 * that the module needs must come from its own dependencies, and calls
 * REALPluginMain. With "registration" the host keeps what was registered and
 * calls GZipFileVXQ.Open on an instance of its own making: with no folder
 * item entry points there is no path, so Open must give false and Lasterror
 * -1.
 *
 * "full" and "without" then drive every global function and class through
 * the host's own strings, memory blocks and instances: compress and
 * decompress, the checksums, both stream classes (with a constructor that
 * raises OutOfMemoryException) and a gzip file opened from a string. The
 * host counts every reference: a string released more often than it was
 * referenced, one used after its last reference went, or one still
 * referenced at the end fails the run; so does an input string that the
 * plugin lends to zlib without holding it (the host frees it once its own
 * reference goes). With every entry point the results must also be right.
 * Exit status 0 when all holds; a message and status 1 otherwise.
 */
#include <rbplugin/rb_plugin.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

/* The instance data offset this host gives every class: a header of its own
 * in front of each instance's data. */
#define HEADER_BYTES 24u
#define NO_TAG 0xDEADu

static int gVersion = -1;
static REALclassDefinition *gClasses[8];
static unsigned gClassCount;
static REALmethodDefinition *gGlobals[8];
static unsigned gMethodCount;
static int gFailed;

static void fail(const char *what) {
    fprintf(stderr, "bare_host: %s\n", what);
    gFailed = 1;
}

static void check(int ok, const char *what) {
    if (!ok) fail(what);
}

/* ---- Host strings ----------------------------------------------------------- */

/* The record the plugin reads comes first; the host's count follows. A slot
 * is never reused, so a reference that was already given back stays
 * recognisable. */
typedef struct {
    struct REALstringStruct rec;
    int refs;
    uint32_t tag;
} HostString;

static HostString gStrings[256];
static unsigned gStringCount;

static HostString *knownString(REALstring s, const char *what) {
    for (unsigned i = 0; i < gStringCount; ++i) {
        if (&gStrings[i].rec == s) {
            if (gStrings[i].refs > 0) return &gStrings[i];
            fprintf(stderr, "bare_host: %s on a string whose last reference already went\n", what);
            gFailed = 1;
            return NULL;
        }
    }
    fprintf(stderr, "bare_host: %s on something that is no host string\n", what);
    gFailed = 1;
    return NULL;
}

static REALstring BuildString(const void *bytes, RBInteger count) {
    if (bytes == NULL || count < 0 || gStringCount == sizeof gStrings / sizeof gStrings[0]) {
        fail("REALBuildString with no bytes or a negative count, or too many strings");
        return NULL;
    }
    /* Exactly the bytes, behind the one byte the record skips. */
    char *storage = malloc((size_t)count + 1);
    if (storage == NULL) return NULL;
    memcpy(storage + 1, bytes, (size_t)count);
    HostString *h = &gStrings[gStringCount++];
    h->rec.buffer = storage;
    h->rec.length = count;
    h->refs = 1;
    h->tag = NO_TAG;
    return &h->rec;
}

static void SetStringEncoding(REALstring s, uint32_t tag) {
    HostString *h = knownString(s, "REALSetStringEncoding");
    if (h != NULL) h->tag = tag;
}

static void LockString(REALstring s) {
    HostString *h = knownString(s, "REALLockString");
    if (h != NULL) ++h->refs;
}

static void UnlockString(REALstring s) {
    HostString *h = knownString(s, "REALUnlockString");
    if (h != NULL && --h->refs == 0) {
        free((char *)h->rec.buffer);
        h->rec.buffer = NULL;
    }
}

static REALstring hostString(const char *bytes, size_t n) { return BuildString(bytes, (RBInteger)n); }

/* Drops a reference the host holds (a variable, a result it was handed). */
static void release(REALstring s) {
    if (s != NULL) UnlockString(s);
}

static int stringIs(REALstring s, const char *bytes, size_t n, uint32_t tag) {
    HostString *h = s != NULL ? knownString(s, "reading a result") : NULL;
    return h != NULL && (size_t)h->rec.length == n && memcmp(RB_STRING_BYTES(s), bytes, n) == 0 &&
           h->tag == tag && h->refs == 1;
}

/* ---- Memory blocks and exception instances ----------------------------------- */

struct REALmemoryBlockStruct {
    unsigned char *data;
    RBInteger size;
};

static void *MemoryBlockGetPtr(REALmemoryBlock block) { return block != NULL ? block->data : NULL; }
static RBInteger MemoryBlockGetSize(REALmemoryBlock block) { return block != NULL ? block->size : -1; }

/* An OutOfMemoryException: the host owns it, the plugin only raises it. */
typedef struct {
    int raised;
    REALstring message;
} Exception;

static Exception gExceptions[8];
static unsigned gExceptionCount;

static Exception *knownException(REALobject o, const char *what) {
    for (unsigned i = 0; i < gExceptionCount; ++i)
        if ((REALobject)&gExceptions[i] == o) return &gExceptions[i];
    fprintf(stderr, "bare_host: %s on something that is no exception instance\n", what);
    gFailed = 1;
    return NULL;
}

static REALobject NewInstance(const char *className) {
    if (className == NULL || strcmp(className, "OutOfMemoryException") != 0 ||
        gExceptionCount == sizeof gExceptions / sizeof gExceptions[0]) {
        fail("PluginNewInstance of another class than OutOfMemoryException, or too many");
        return NULL;
    }
    return (REALobject)&gExceptions[gExceptionCount++];
}

static void RaiseException(REALobject o) {
    Exception *e = knownException(o, "RuntimeRaiseException");
    if (e != NULL) ++e->raised;
}

static RBBoolean SetPropValueString(REALobject o, const char *name, REALstring value) {
    Exception *e = knownException(o, "REALSetPropValueString");
    if (e == NULL || name == NULL || strcmp(name, "Message") != 0) {
        fail("REALSetPropValueString of another property than Message");
        return 0;
    }
    /* The property takes a reference of its own. */
    if (value != NULL) LockString(value);
    release(e->message);
    e->message = value;
    return 1;
}

/* ---- Registration and the resolvers --------------------------------------------- */

static void RegisterPluginVersion(RBInteger version) { gVersion = version; }

static void RegisterClass(REALclassDefinition *def) {
    if (def == NULL || gClassCount == sizeof gClasses / sizeof gClasses[0]) {
        fail("PluginRegisterClass with no definition, or too many classes");
        return;
    }
    def->instanceDataOffset = HEADER_BYTES;
    gClasses[gClassCount++] = def;
}

static void RegisterMethod(REALmethodDefinition *def) {
    if (def == NULL || def->handler == NULL || gMethodCount == sizeof gGlobals / sizeof gGlobals[0]) {
        fail("PluginRegisterMethod with no handler, or too many");
        return;
    }
    gGlobals[gMethodCount++] = def;
}

static const struct {
    const char *name;
    REALproc proc;
} kEntryPoints[] = {
    {RB_ENTRY_NAME(RegisterPluginVersion), (REALproc)&RegisterPluginVersion},
    {RB_ENTRY_NAME(PluginRegisterClass), (REALproc)&RegisterClass},
    {RB_ENTRY_NAME(PluginRegisterMethod), (REALproc)&RegisterMethod},
    {RB_ENTRY_NAME(REALBuildString), (REALproc)&BuildString},
    {RB_ENTRY_NAME(REALSetStringEncoding), (REALproc)&SetStringEncoding},
    {RB_ENTRY_NAME(REALLockString), (REALproc)&LockString},
    {RB_ENTRY_NAME(REALUnlockString), (REALproc)&UnlockString},
    {RB_ENTRY_NAME(memoryBlockGetPtr), (REALproc)&MemoryBlockGetPtr},
    {RB_ENTRY_NAME(memoryBlockGetSize), (REALproc)&MemoryBlockGetSize},
    {RB_ENTRY_NAME(PluginNewInstance), (REALproc)&NewInstance},
    {RB_ENTRY_NAME(RuntimeRaiseException), (REALproc)&RaiseException},
    {RB_ENTRY_NAME(REALSetPropValueString), (REALproc)&SetPropValueString},
};
#define ENTRY_POINT_COUNT (sizeof kEntryPoints / sizeof kEntryPoints[0])
/* The first three are registration; "registration" offers only them. */
#define REGISTRATION_ENTRY_POINTS 3u

static unsigned gOffered = ENTRY_POINT_COUNT;
static const char *gWithout;

static REALproc Resolve(const char *name) {
    if (gWithout != NULL && strcmp(name, gWithout) == 0) return NULL;
    for (unsigned i = 0; i < gOffered; ++i)
        if (strcmp(name, kEntryPoints[i].name) == 0) return kEntryPoints[i].proc;
    return NULL;
}

#if RB_HANDED_RESOLVER_PPC
/* What a PowerPC host hands to REALPluginMain: a resolver that yields the
 * real one under ResolverPPC and nothing else. */
static REALresolver gRealResolver;
static REALproc HandsTheRealResolver(const char *name) {
    return strcmp(name, RB_ENTRY_RESOLVER_PPC) == 0 ? (REALproc)gRealResolver : NULL;
}
#endif

/* ---- Finding and calling what was registered -------------------------------------- */

/* The class registered as name; fails the run when there is none. */
static REALclassDefinition *findClass(const char *name) {
    for (unsigned i = 0; i < gClassCount; ++i)
        if (strcmp(gClasses[i]->name, name) == 0) return gClasses[i];
    fprintf(stderr, "bare_host: %s was not registered\n", name);
    gFailed = 1;
    return NULL;
}

/* The handler whose declaration is NAME( ... or NAME alone: "Open(" is not
 * "OpenString(". Fails the run when there is none. */
static REALproc findIn(const REALmethodDefinition *methods, uint32_t count, const char *name) {
    const size_t n = strlen(name);
    for (uint32_t i = 0; i < count; ++i) {
        const char *decl = methods[i].declaration;
        if (strncmp(decl, name, n) == 0 && (decl[n] == '(' || decl[n] == ' ' || decl[n] == '\0'))
            return methods[i].handler;
    }
    fprintf(stderr, "bare_host: nothing registered as %s\n", name);
    gFailed = 1;
    return NULL;
}

static REALproc findMethod(const REALclassDefinition *cls, const char *name) {
    return findIn(cls->methods, cls->methodCount, name);
}

static REALproc findGlobal(const char *name) {
    for (unsigned i = 0; i < gMethodCount; ++i) {
        const size_t n = strlen(name);
        if (strncmp(gGlobals[i]->declaration, name, n) == 0 && gGlobals[i]->declaration[n] == '(')
            return gGlobals[i]->handler;
    }
    fprintf(stderr, "bare_host: no global %s\n", name);
    gFailed = 1;
    return NULL;
}

static const REALproperty *findProperty(const REALclassDefinition *cls, const char *name) {
    for (uint32_t i = 0; i < cls->propertyCount; ++i)
        if (strcmp(cls->properties[i].name, name) == 0) return &cls->properties[i];
    fprintf(stderr, "bare_host: %s has no property %s\n", cls->name, name);
    gFailed = 1;
    return NULL;
}

static RBInteger integerProperty(REALobject self, const REALproperty *p) {
    if (p->getter == RB_STANDARD_ACCESSOR) {
        RBInteger v;
        memcpy(&v, (char *)self + HEADER_BYTES + p->param, sizeof v);
        return v;
    }
    return ((RBInteger(*)(REALobject, intptr_t))p->getter)(self, p->param);
}

static REALstring stringProperty(REALobject self, const REALproperty *p) {
    return ((REALstring(*)(REALobject, intptr_t))p->getter)(self, p->param);
}

typedef REALstring (*StringOfStringInt)(REALstring, RBInteger);
typedef RBInteger (*IntOfIntString)(RBInteger, REALstring);
typedef RBInteger (*IntOfMemory)(RBInteger, REALmemoryBlock, RBInteger, RBInteger);
typedef void (*MethodInt)(REALobject, RBInteger);
typedef void (*MethodBool)(REALobject, RBBoolean);
typedef RBBoolean (*BoolOfString)(REALobject, REALstring);
typedef REALstring (*StringOfSelf)(REALobject);
typedef REALstring (*StringOfInt)(REALobject, RBInteger);

/* An instance of a registered class, made and ended as the host does. */
static REALobject newInstance(const REALclassDefinition *cls) {
    unsigned char *block = calloc(1, HEADER_BYTES + cls->dataSize);
    if (block == NULL) {
        fail("out of memory");
        exit(1);
    }
    if (cls->constructor != NULL) ((RBObjectProc)cls->constructor)((REALobject)block);
    return (REALobject)block;
}

static void endInstance(const REALclassDefinition *cls, REALobject self) {
    if (cls->destructor != NULL) ((RBObjectProc)cls->destructor)(self);
    free(self);
}

/* ---- What a script would do --------------------------------------------------------- */

static const char kCheckInput[] = "123456789"; /* CRC-32 CBF43926, Adler-32 091E01DE */
static const char kText[] = "the bare host's text, the bare host's text, the bare host's text";
/* "hello", written by gzip -n. */
static const unsigned char kGzipHello[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0x03, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x86,
                                           0xa6, 0x10, 0x36, 0x05, 0x00, 0x00, 0x00};

static void globals(int strict) {
    StringOfStringInt compress = (StringOfStringInt)findGlobal("CompressZLibVXQ");
    StringOfStringInt decompress = (StringOfStringInt)findGlobal("DecompressZLibVXQ");
    IntOfIntString crc = (IntOfIntString)findGlobal("CRC32StringVXQ");
    IntOfIntString adler = (IntOfIntString)findGlobal("Adler32StringVXQ");
    IntOfMemory crcMemory = (IntOfMemory)findGlobal("CRC32MemoryVXQ");
    IntOfMemory adlerMemory = (IntOfMemory)findGlobal("Adler32MemoryVXQ");
    if (gFailed) return;

    REALstring text = hostString(kText, sizeof kText - 1);
    REALstring packed = compress(text, 9);
    REALstring back = packed != NULL ? decompress(packed, 1000) : NULL;
    if (strict) {
        check(packed != NULL && knownString(packed, "a compressed result")->tag == RB_ENCODING_BINARY,
              "CompressZLibVXQ gave no result tagged 0xFFFF");
        check(stringIs(back, kText, sizeof kText - 1, RB_ENCODING_BINARY),
              "DecompressZLibVXQ did not give the text back, tagged 0xFFFF, with one reference");
    }
    release(back);
    release(packed);
    release(text);

    REALstring digits = hostString(kCheckInput, 9);
    check((uint32_t)crc(0, digits) == 0xCBF43926u, "CRC32StringVXQ of 123456789 is not CBF43926");
    check((uint32_t)adler(1, digits) == 0x091E01DEu, "Adler32StringVXQ of 123456789 is not 091E01DE");
    release(digits);

    unsigned char bytes[9];
    memcpy(bytes, kCheckInput, 9);
    struct REALmemoryBlockStruct block = {bytes, 9};
    const RBInteger c = crcMemory(0, &block, 0, 9), a = adlerMemory(1, &block, 0, 9);
    if (strict) {
        check((uint32_t)c == 0xCBF43926u, "CRC32MemoryVXQ of 123456789 is not CBF43926");
        check((uint32_t)a == 0x091E01DEu, "Adler32MemoryVXQ of 123456789 is not 091E01DE");
    }
}

/* One stream object: a constructor that raises, one that does not, a stream
 * over input the host lets go of right after SetInput, its messages. */
static void stream(const char *className, int compressor, int strict) {
    REALclassDefinition *cls = findClass(className);
    if (cls == NULL) return;
    MethodInt construct = (MethodInt)findMethod(cls, "Constructor");
    REALproc init = findMethod(cls, "InitZip");
    BoolOfString setInput = (BoolOfString)findMethod(cls, "SetInput");
    MethodBool process = (MethodBool)findMethod(cls, "ProcessZip");
    StringOfSelf getOutput = (StringOfSelf)findMethod(cls, "GetOutput");
    RBObjectProc endZip = (RBObjectProc)findMethod(cls, "EndZip");
    RBObjectProc close = (RBObjectProc)findMethod(cls, "Close");
    const REALproperty *error = findProperty(cls, "Error");
    const REALproperty *message = findProperty(cls, "ErrorMessage");
    if (gFailed) return;

    REALobject self = newInstance(cls);
    const unsigned exceptions = gExceptionCount;
    construct(self, -1);
    if (strict) {
        check(gExceptionCount == exceptions + 1 && gExceptions[exceptions].raised == 1,
              "Constructor(-1) raised no OutOfMemoryException");
        const char kBufferFailed[] = "Failed to create output buffer.";
        check(gExceptionCount > exceptions &&
                  stringIs(gExceptions[exceptions].message, kBufferFailed, sizeof kBufferFailed - 1,
                           RB_ENCODING_ASCII),
              "the exception's Message is not the buffer text, tagged ASCII, held once");
    }
    construct(self, 64);
    if (compressor) {
        ((MethodInt)init)(self, 6);
    } else {
        ((RBObjectProc)init)(self);
    }
    /* The decompressor is given bytes that are no zlib stream, for a message. */
    REALstring input = hostString(kText, sizeof kText - 1);
    const RBBoolean taken = setInput(self, input);
    release(input); /* from here only the plugin's own reference keeps it */
    process(self, 0);
    const RBInteger after = integerProperty(self, error);
    REALstring text = stringProperty(self, message);
    REALstring out = getOutput(self);
    if (strict) {
        check(taken != 0, "SetInput refused a string");
        check(after == (compressor ? 0 : -3), "ProcessZip did not give 0 (compressor) or -3 (decompressor)");
        if (compressor) {
            check(text == NULL, "a compressor that is doing well has an ErrorMessage");
            check(out != NULL && knownString(out, "GetOutput")->tag == RB_ENCODING_BINARY,
                  "GetOutput gave nothing tagged 0xFFFF");
        } else {
            const char kHeader[] = "incorrect header check";
            check(stringIs(text, kHeader, sizeof kHeader - 1, RB_ENCODING_MAC_ROMAN),
                  "ErrorMessage is not zlib's text tagged 0, held once");
        }
    }
    release(out);
    release(text);
    endZip(self);
    release(getOutput(self));
    close(self);
    close(self);
    endInstance(cls, self);
}

static void gzipFile(int strict) {
    REALclassDefinition *cls = findClass("GZipFileVXQ");
    if (cls == NULL) return;
    BoolOfString openString = (BoolOfString)findMethod(cls, "OpenString");
    StringOfInt read = (StringOfInt)findMethod(cls, "Read");
    RBObjectProc close = (RBObjectProc)findMethod(cls, "Close");
    const REALproperty *message = findProperty(cls, "ErrorMessage");
    const REALproperty *version = findProperty(cls, "Version");
    if (gFailed) return;

    REALobject self = newInstance(cls);
    REALstring bytes = hostString((const char *)kGzipHello, sizeof kGzipHello);
    const RBBoolean opened = openString(self, bytes);
    release(bytes);
    REALstring got = read(self, 100);
    REALstring text = stringProperty(self, message);
    REALstring v = stringProperty(self, version);
    if (strict) {
        check(opened != 0, "OpenString failed");
        check(stringIs(got, "hello", 5, RB_ENCODING_BINARY), "Read did not give hello, tagged 0xFFFF");
        check(text == NULL || knownString(text, "ErrorMessage")->tag == RB_ENCODING_ASCII,
              "the gzip ErrorMessage is not tagged ASCII");
        check(v != NULL && knownString(v, "Version")->tag == RB_ENCODING_ASCII,
              "Version gave nothing tagged ASCII");
    }
    release(got);
    release(text);
    release(v);
    close(self);
    endInstance(cls, self);
}

/* Everything the host handed out must have come back: exceptions are the
 * host's, so it drops their Messages first. */
static void expectAllReleased(void) {
    for (unsigned i = 0; i < gExceptionCount; ++i) {
        release(gExceptions[i].message);
        gExceptions[i].message = NULL;
        if (gExceptions[i].raised > 1) fail("an exception was raised more than once");
    }
    for (unsigned i = 0; i < gStringCount; ++i) {
        if (gStrings[i].refs != 0) {
            fprintf(stderr, "bare_host: a string of %d bytes still holds %d references\n",
                    (int)gStrings[i].rec.length, gStrings[i].refs);
            gFailed = 1;
        }
    }
}

static void openWithoutFolderItemEntryPoints(void) {
    REALclassDefinition *cls = findClass("GZipFileVXQ");
    if (cls == NULL) return;
    REALproc open = findMethod(cls, "Open");
    const REALproperty *lasterror = findProperty(cls, "Lasterror");
    if (open == NULL || lasterror == NULL) return;
    REALobject self = newInstance(cls);
    /* Open(file as folderitem, mode as string) as boolean. Any non-nil
     * folder item will do: the host has no entry point that could look at
     * it. A nil mode is the empty string. */
    static char item;
    const RBBoolean opened =
        ((RBBoolean(*)(REALobject, REALfolderItem, REALstring))open)(self, (REALfolderItem)&item, NULL);
    const RBInteger error = integerProperty(self, lasterror);
    endInstance(cls, self);
    if (opened != 0) fail("Open gave true without a path");
    if (error != -1) {
        char text[80];
        snprintf(text, sizeof text, "Lasterror after the failed Open is %d, not -1", (int)error);
        fail(text);
    }
}

/* ---- Runs ---------------------------------------------------------------------------- */

enum Mode { NONE, REGISTRATION, FULL, WITHOUT, NO_RESOLVER };

static int run(const char *module, enum Mode mode) {
    void *handle = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (handle == NULL) {
        fprintf(stderr, "bare_host: cannot load %s: %s\n", module, dlerror());
        return 1;
    }
    void *sym = dlsym(handle, "REALPluginMain");
    if (sym == NULL) {
        fprintf(stderr, "bare_host: %s exports no REALPluginMain\n", module);
        dlclose(handle);
        return 1;
    }
    REALPluginMainProc pluginMain;
    memcpy(&pluginMain, &sym, sizeof pluginMain);
    if (mode == NONE) gOffered = 0;
    if (mode == REGISTRATION) gOffered = REGISTRATION_ENTRY_POINTS;
    REALresolver resolver = mode == NO_RESOLVER ? NULL : &Resolve;
#if RB_HANDED_RESOLVER_PPC
    if (resolver != NULL) {
        gRealResolver = resolver;
        resolver = &HandsTheRealResolver;
    }
#endif
    pluginMain(resolver);

    const int registers = mode == REGISTRATION || mode == FULL ||
                          (mode == WITHOUT && strcmp(gWithout, RB_ENTRY_NAME(PluginRegisterClass)) != 0 &&
                           strcmp(gWithout, RB_ENTRY_NAME(PluginRegisterMethod)) != 0);
    if (!registers) {
        /* Whatever could not be registered is not; nothing else happens. */
        if (mode != WITHOUT && (gClassCount != 0 || gMethodCount != 0 || gVersion != -1))
            fail("something registered through a resolver that knows nothing");
    } else {
        if (gVersion != RB_PLUGIN_INTERFACE_VERSION && (mode != WITHOUT || strcmp(gWithout, RB_ENTRY_NAME(RegisterPluginVersion)) != 0))
            fail("the plugin announced no interface version 9");
        if (gClassCount != 3 || gMethodCount != 6) fail("not three classes and six global methods");
    }
    if (!gFailed && registers) {
        openWithoutFolderItemEntryPoints();
        if (mode != REGISTRATION) {
            const int strict = mode == FULL;
            globals(strict);
            stream("ZLibCompressVXQ", 1, strict);
            stream("ZLibDecompressVXQ", 0, strict);
            gzipFile(strict);
        }
    }
    expectAllReleased();
    dlclose(handle);
    return gFailed;
}

/* Runs one mode in a child process, so that each starts from a freshly
 * loaded module and a host with nothing handed out. */
static int inChild(const char *module, enum Mode mode, const char *without) {
    fflush(NULL);
    const pid_t pid = fork();
    if (pid < 0) {
        perror("bare_host: fork");
        return 1;
    }
    if (pid == 0) {
        /* exit, not _exit: the leak checker of a sanitized build runs at exit. */
        gWithout = without;
        exit(run(module, mode));
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return 1;
    const int ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    printf("%-8s %s%s\n", ok ? "ok" : "FAILED", mode == NO_RESOLVER ? "no resolver" : mode == FULL ? "every entry point" : "without ",
           without != NULL ? without : "");
    return !ok;
}

int main(int argc, char **argv) {
    const char *usage = "usage: bare_host MODULE none|registration|full|null|each|without NAME\n";
    if (argc < 3) {
        fputs(usage, stderr);
        return 2;
    }
    const char *module = argv[1], *what = argv[2];
    if (strcmp(what, "none") == 0 && argc == 3) return run(module, NONE);
    if (strcmp(what, "registration") == 0 && argc == 3) return run(module, REGISTRATION);
    if (strcmp(what, "full") == 0 && argc == 3) return run(module, FULL);
    if (strcmp(what, "null") == 0 && argc == 3) return run(module, NO_RESOLVER);
    if (strcmp(what, "without") == 0 && argc == 4) {
        gWithout = argv[3];
        return run(module, WITHOUT);
    }
    if (strcmp(what, "each") == 0 && argc == 3) {
        int failed = inChild(module, FULL, NULL);
        failed |= inChild(module, NO_RESOLVER, NULL);
        for (unsigned i = 0; i < ENTRY_POINT_COUNT; ++i) failed |= inChild(module, WITHOUT, kEntryPoints[i].name);
        return failed;
    }
    fputs(usage, stderr);
    return 2;
}
