/*
 * A bare host: a plain C program that exports nothing and links nothing of
 * the plugin's, loading the module the way any process would.
 *
 *   bare_host MODULE none          the resolver knows no entry point
 *   bare_host MODULE registration  it knows only RegisterPluginVersion,
 *                                  PluginRegisterClass, PluginRegisterMethod
 *
 * Both load the module with RTLD_NOW | RTLD_LOCAL, so every symbol that the
 * module needs must come from its own dependencies, and call REALPluginMain.
 * With "registration" the host keeps what was registered and calls
 * GZipFileVXQ.Open on an instance of its own making: with no folder item
 * entry points there is no path, so Open must give false and Lasterror -1.
 * Exit status 0 when all holds; a message and status 1 otherwise.
 */
#include <rbplugin/rb_plugin.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The instance data offset this host gives every class: a header of its own
 * in front of each instance's data. */
#define HEADER_BYTES 24u

static int gVersion = -1;
static REALclassDefinition *gClasses[8];
static unsigned gClassCount;
static unsigned gMethodCount;
static int gFailed;

static void fail(const char *what) {
    fprintf(stderr, "bare_host: %s\n", what);
    gFailed = 1;
}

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
    if (def == NULL || def->handler == NULL) fail("PluginRegisterMethod with no handler");
    ++gMethodCount;
}

static REALproc KnowsNothing(const char *name) {
    (void)name;
    return NULL;
}

static REALproc KnowsRegistration(const char *name) {
    if (strcmp(name, RB_ENTRY_REGISTER_PLUGIN_VERSION) == 0) return (REALproc)&RegisterPluginVersion;
    if (strcmp(name, RB_ENTRY_REGISTER_CLASS) == 0) return (REALproc)&RegisterClass;
    if (strcmp(name, RB_ENTRY_REGISTER_METHOD) == 0) return (REALproc)&RegisterMethod;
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

static REALclassDefinition *findClass(const char *name) {
    for (unsigned i = 0; i < gClassCount; ++i)
        if (strcmp(gClasses[i]->name, name) == 0) return gClasses[i];
    return NULL;
}

/* The method whose declaration is NAME( ...: "Open(" is not "OpenString(". */
static REALproc findMethod(const REALclassDefinition *cls, const char *name) {
    const size_t n = strlen(name);
    for (uint32_t i = 0; i < cls->methodCount; ++i) {
        const char *decl = cls->methods[i].declaration;
        if (strncmp(decl, name, n) == 0 && decl[n] == '(') return cls->methods[i].handler;
    }
    return NULL;
}

static const REALproperty *findProperty(const REALclassDefinition *cls, const char *name) {
    for (uint32_t i = 0; i < cls->propertyCount; ++i)
        if (strcmp(cls->properties[i].name, name) == 0) return &cls->properties[i];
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

static void openWithoutFolderItemEntryPoints(void) {
    REALclassDefinition *cls = findClass("GZipFileVXQ");
    if (cls == NULL) {
        fail("GZipFileVXQ was not registered");
        return;
    }
    REALproc open = findMethod(cls, "Open");
    const REALproperty *lasterror = findProperty(cls, "Lasterror");
    if (open == NULL || lasterror == NULL) {
        fail("GZipFileVXQ has no Open or no Lasterror");
        return;
    }
    unsigned char *block = calloc(1, HEADER_BYTES + cls->dataSize);
    if (block == NULL) {
        fail("out of memory");
        return;
    }
    REALobject self = (REALobject)block;
    if (cls->constructor != NULL) ((RBObjectProc)cls->constructor)(self);
    /* Open(file as folderitem, mode as string) as boolean. Any non-nil
     * folder item will do: the host has no entry point that could look at
     * it. A nil mode is the empty string. */
    static char item;
    const RBBoolean opened =
        ((RBBoolean(*)(REALobject, REALfolderItem, REALstring))open)(self, (REALfolderItem)&item, NULL);
    const RBInteger error = integerProperty(self, lasterror);
    if (cls->destructor != NULL) ((RBObjectProc)cls->destructor)(self);
    free(block);
    if (opened != 0) fail("Open gave true without a path");
    if (error != -1) {
        char text[80];
        snprintf(text, sizeof text, "Lasterror after the failed Open is %d, not -1", (int)error);
        fail(text);
    }
}

int main(int argc, char **argv) {
    if (argc != 3 || (strcmp(argv[2], "none") != 0 && strcmp(argv[2], "registration") != 0)) {
        fprintf(stderr, "usage: bare_host MODULE none|registration\n");
        return 2;
    }
    const int registration = strcmp(argv[2], "registration") == 0;
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == NULL) {
        fprintf(stderr, "bare_host: cannot load %s: %s\n", argv[1], dlerror());
        return 1;
    }
    void *sym = dlsym(module, "REALPluginMain");
    if (sym == NULL) {
        fprintf(stderr, "bare_host: %s exports no REALPluginMain\n", argv[1]);
        dlclose(module);
        return 1;
    }
    REALPluginMainProc pluginMain;
    memcpy(&pluginMain, &sym, sizeof pluginMain);
    REALresolver resolver = registration ? &KnowsRegistration : &KnowsNothing;
#if RB_HANDED_RESOLVER_PPC
    gRealResolver = resolver;
    resolver = &HandsTheRealResolver;
#endif
    pluginMain(resolver);

    if (registration) {
        if (gVersion != RB_PLUGIN_INTERFACE_VERSION) fail("the plugin announced no interface version 9");
        if (gClassCount != 3 || gMethodCount != 6) fail("not three classes and six global methods");
        openWithoutFolderItemEntryPoints();
    } else if (gClassCount != 0 || gMethodCount != 0 || gVersion != -1) {
        fail("something registered through a resolver that knows nothing");
    }
    dlclose(module);
    return gFailed;
}
