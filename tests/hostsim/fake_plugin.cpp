// A small plugin for the host stand-in's own tests: globals and two classes
// with every kind of parameter, result and property, plus handlers that
// misbehave on purpose so that the tests can see the host catch them.
//
// An extra entry point "FakeScenario" (RBInteger (*)(void)), when the host
// offers one, makes REALPluginMain register one malformed record instead of
// the good ones; see RegisterMalformed.
#include <rbplugin/rb_plugin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Every host function is reached through this pointer, so REALPluginMain must store it before
// anything else here runs.
REALresolver gResolver = nullptr;

// Looks the name up on each use and caches nothing, so an entry point the host removes between two
// calls is gone at the very next one. A name the host lacks gives a null pointer, which Build
// turns into a null string and BlockSize into -2.
template <typename Proc>
Proc Entry(const char* name) {
    return reinterpret_cast<Proc>(gResolver(name));
}

// The result carries one reference that belongs to the plugin: a handler either returns it, which
// hands it over, or gives it up with Unlock. If the host's builder returns null, the encoding step
// is skipped and the null goes on to the caller.
REALstring Build(const void* bytes, RBInteger n, uint32_t tag = RB_ENCODING_BINARY) {
    auto build = Entry<RBBuildStringProc>(RB_ENTRY_NAME(REALBuildString));
    REALstring s = build ? build(bytes, n) : nullptr;
    if (s) Entry<RBSetStringEncodingProc>(RB_ENTRY_NAME(REALSetStringEncoding))(s, tag);
    return s;
}
void Lock(REALstring s) { Entry<RBLockStringProc>(RB_ENTRY_NAME(REALLockString))(s); }
void Unlock(REALstring s) { Entry<RBUnlockStringProc>(RB_ENTRY_NAME(REALUnlockString))(s); }

// Takes the length from the string and not from a terminator, so NUL bytes survive. A null
// reference reads as empty, which lets Join and CounterDescribe take nil arguments.
std::string Bytes(REALstring s) {
    if (!s) return std::string();
    return std::string(reinterpret_cast<const char*>(RB_STRING_BYTES(s)),
                       static_cast<std::size_t>(RB_STRING_LENGTH(s)));
}

// The exception is raised first and gets its Message afterwards, through the same instance.
// Raising does not leave the C++ function, so a handler that has more code after Raise must return
// by itself, as CounterConstructor does.
void Raise(const char* cls, const char* message) {
    REALobject e = Entry<RBPluginNewInstanceProc>(RB_ENTRY_NAME(PluginNewInstance))(cls);
    Entry<RBRuntimeRaiseExceptionProc>(RB_ENTRY_NAME(RuntimeRaiseException))(e);
    REALstring text = Build(message, static_cast<RBInteger>(std::strlen(message)), RB_ENCODING_ASCII);
    Entry<RBSetPropValueStringProc>(RB_ENTRY_NAME(REALSetPropValueString))(e, "Message", text);
    // The reference from Build is still the plugin's after the property is set. Kept, it would
    // show up as a live string when FakeHostTest::TearDown counts them.
    if (text) Unlock(text);
}

// ---- Counter -----------------------------------------------------------------

struct CounterData {
    // Must stay the first field: InstanceTest copies an int32_t from the very start of the
    // instance data and expects the count there.
    RBInteger count;
    RBInteger step;
    // Null, or a string to which this instance holds one reference, taken in LabelSet and given
    // back there or in CounterFree.
    REALstring label;
    RBBoolean flag;
};

// The host writes instanceDataOffset into this record when it registers the class, and Data reads
// it back from here, so the record has to outlive REALPluginMain.
REALclassDefinition gCounter;
REALclassDefinition gHolder;
int gDestroyed = 0;
// Counts bytes and not instances: a new instance with three nonzero bytes adds 3.
int gDirtyAtConstruction = 0;
// A bare pointer without a reference of its own; Keep stores it and ReadKept follows it after the
// lending call has ended.
REALstring gKept = nullptr;

// The instance data starts instanceDataOffset bytes into the object. The host picks that number,
// and the tests run with 8, 40 and 64, so it is read on each access and never assumed.
CounterData* Data(REALobject o) {
    return reinterpret_cast<CounterData*>(reinterpret_cast<char*>(o) + gCounter.instanceDataOffset);
}

// Runs before the declared Constructor method and expects zero-filled data. If it ran later, the
// start and step of Counter(5, 3) would be counted as dirty bytes.
void CounterInit(REALobject o) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(Data(o));
    for (std::size_t i = 0; i < sizeof(CounterData); ++i)
        if (p[i] != 0) ++gDirtyAtConstruction;
}

// Also runs for an instance whose Constructor raised. The label is then still null from the zero
// fill, hence the test before Unlock.
void CounterFree(REALobject o) {
    CounterData* d = Data(o);
    if (d->label) Unlock(d->label);
    d->label = nullptr;
    ++gDestroyed;
}

// With step 0 it raises and returns before touching the data, so both fields stay 0; the host then
// releases the half-made instance, which runs CounterFree.
void CounterConstructor(REALobject o, RBInteger start, RBInteger step) {
    if (step == 0) {
        Raise("OutOfMemoryException", "step must not be 0");
        return;
    }
    Data(o)->count = start;
    Data(o)->step = step;
}

RBInteger CounterBump(REALobject o) {
    CounterData* d = Data(o);
    // The sum is done unsigned because signed overflow is undefined in C++. A count of 2147483647
    // with step 2 becomes -2147483647.
    d->count = static_cast<RBInteger>(static_cast<uint32_t>(d->count) + static_cast<uint32_t>(d->step));
    return d->count;
}

// The new string's reference passes to the host with the return. With a count of 43, the prefix
// "#" gives "#43", and a call without a prefix gives "n=43" through the default in the
// declaration.
REALstring CounterDescribe(REALobject o, REALstring prefix) {
    const std::string text = Bytes(prefix) + std::to_string(Data(o)->count);
    return Build(text.data(), static_cast<RBInteger>(text.size()));
}

double CounterScale(REALobject o, double f) { return Data(o)->count * f; }

// Data applies Counter's offset to whatever it is given, so this relies on the host refusing
// instances of other classes. Nil is allowed and gives -1.
RBInteger CounterPeer(REALobject, REALobject other) { return other ? Data(other)->count : -1; }

void CounterFail(REALobject) { Raise("RuntimeException", "failed on purpose"); }

// Misbehaves: writes the count where the data would be with an offset of 0.
void CounterIgnoreOffset(REALobject o) {
    // The value lands at the start of the object, ahead of the instance data, so the count keeps
    // its value and the host is expected to report the overwritten bytes.
    RBInteger v = 77;
    std::memcpy(reinterpret_cast<char*>(o), &v, sizeof v);
}

// Takes an extra reference for the caller, since a returned string hands one over; the instance
// keeps its own. ReturnLent shows the same return without that step.
REALstring LabelGet(REALobject o, intptr_t) {
    REALstring s = Data(o)->label;
    if (s) Lock(s);
    return s;
}
void LabelSet(REALobject o, intptr_t, REALstring s) {
    CounterData* d = Data(o);
    // The new string is locked before the old one is unlocked. If both are the same string and the
    // instance holds its last reference, the other order would free it before it is stored again.
    if (s) Lock(s);
    if (d->label) Unlock(d->label);
    d->label = s;
}
// The second argument is the param column of the property's table entry, so reading Param gives
// 1234567 whatever the instance holds.
RBInteger ParamGet(REALobject, intptr_t param) { return static_cast<RBInteger>(param); }
RBBoolean FlagGet(REALobject o, intptr_t) { return Data(o)->flag; }
void FlagSet(REALobject o, intptr_t, RBBoolean v) { Data(o)->flag = v; }

// The cast to REALproc hides each handler's C signature from the compiler, so the declaration text
// must agree with it by hand: the instance first, then the parameters in the declared order.
// Names, defaults and result types are parsed from that text.
REALmethodDefinition gCounterMethods[] = {
    {reinterpret_cast<REALproc>(&CounterConstructor), nullptr,
     "Constructor(start as integer=0, step as integer = 1)", 4},
    {reinterpret_cast<REALproc>(&CounterBump), nullptr, "Bump as integer", 4},
    {reinterpret_cast<REALproc>(&CounterDescribe), nullptr, "Describe(prefix as string=\"n=\") as string", 4},
    {reinterpret_cast<REALproc>(&CounterScale), nullptr, "Scale(f as double) as double", 4},
    {reinterpret_cast<REALproc>(&CounterPeer), nullptr, "Peer(other as Counter) as integer", 4},
    {reinterpret_cast<REALproc>(&CounterFail), nullptr, "Fail", 4},
    {reinterpret_cast<REALproc>(&CounterIgnoreOffset), nullptr, "IgnoreOffset", 4},
};

// With RB_STANDARD_ACCESSOR the host reads or writes the field itself, and param is its offset
// within the instance data, not within the object. For own accessors param is just a word passed
// along. A null setter makes a property read-only, as for Step and Param.
REALproperty gCounterProperties[] = {
    {"", "Count", "Integer", 6, RB_STANDARD_ACCESSOR, RB_STANDARD_ACCESSOR,
     offsetof(CounterData, count), ""},
    {"", "Step", "Integer", 6, RB_STANDARD_ACCESSOR, nullptr, offsetof(CounterData, step), ""},
    {"", "Label", "String", 6, reinterpret_cast<REALproc>(&LabelGet),
     reinterpret_cast<REALproc>(&LabelSet), 0, ""},
    {"", "Param", "Integer", 6, reinterpret_cast<REALproc>(&ParamGet), nullptr, 1234567, ""},
    {"", "Flag", "boolean", 6, reinterpret_cast<REALproc>(&FlagGet),
     reinterpret_cast<REALproc>(&FlagSet), 0, ""},
};

// A constant's kind follows from its literal: &hFFFFFFFF is the Integer -1, 0.5 a Double, True a
// Boolean. A doubled quote inside a string literal stands for one quote.
REALconstant gCounterConstants[] = {
    {"kOne = 1", "", ""},       {"kHex = &hFF", "", ""},   {"kAllOnes = &hFFFFFFFF", "", ""},
    {"kMinus = -1", "", ""},    {"kHalf = 0.5", "", ""},   {"kYes = True", "", ""},
    {"kName = \"Co\"\"unter\"", "", ""},
};

// ---- Holder: a second class, to pass the wrong instance ---------------------

RBInteger HolderTake(REALobject, REALobject c) { return c ? Data(c)->count : -1; }

REALmethodDefinition gHolderMethods[] = {
    {reinterpret_cast<REALproc>(&HolderTake), nullptr, "Take(c as Counter) as integer", 4},
};

// ---- Globals -----------------------------------------------------------------

RBInteger Add(RBInteger a, RBInteger b) {
    // Unsigned arithmetic makes overflow wrap: 2147483647 + 1 gives -2147483648, which the test
    // asks for.
    return static_cast<RBInteger>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// Nil arguments count as empty, so two of them still build a string, of 0 bytes.
REALstring Join(REALstring a, REALstring b) {
    const std::string text = Bytes(a) + Bytes(b);
    return Build(text.data(), static_cast<RBInteger>(text.size()));
}
// Copies the bytes unchanged under another encoding tag: tag 0x0600 comes back as encoding 0x0600.
REALstring Tagged(REALstring s, RBInteger tag) {
    return Build(RB_STRING_BYTES(s), RB_STRING_LENGTH(s), static_cast<uint32_t>(tag));
}
double Half(double x) { return x / 2; }
double Scale(double x, RBInteger n) { return x * n; }
// Four parameters of four kinds, the Double among the integers.
double Mix(RBInteger a, double x, RBBoolean negate, REALstring s) {
    // A nil string adds 100, so it cannot be confused with an empty one, which adds 0. Mix(-7,
    // 0.5, true, nil) is -7 - 0.5 + 100 = 92.5.
    return a + (negate ? -x : x) + (s ? RB_STRING_LENGTH(s) : 100);
}
RBBoolean Invert(RBBoolean b) { return b ? 0 : 1; }
// The -2 marks a host without this entry point and differs from the -1 the host answers for a
// handle that is no live block.
RBInteger BlockSize(REALmemoryBlock m) {
    auto size = Entry<RBMemoryBlockGetSizeProc>(RB_ENTRY_NAME(memoryBlockGetSize));
    return size ? size(m) : -2;
}
// The size comes from the caller and is not compared with the block's own, so a test can aim past
// the end: size 5 on a block of 4 bytes reads index 4.
RBInteger LastByte(REALmemoryBlock m, RBInteger size) {
    auto* p = static_cast<unsigned char*>(Entry<RBMemoryBlockGetPtrProc>(RB_ENTRY_NAME(memoryBlockGetPtr))(m));
    return p ? p[size - 1] : -1;
}
// A block handle kept past the call it was lent for, and one that never
// was a block.
REALmemoryBlock gKeptBlock = nullptr;
// Only the handle is stored and no reference is taken, so the block goes away when the test drops
// it while the handle stays here.
void KeepBlock(REALmemoryBlock m) { gKeptBlock = m; }
RBInteger KeptBlockSize() { return BlockSize(gKeptBlock); }
RBBoolean KeptBlockHasBytes() {
    return Entry<RBMemoryBlockGetPtrProc>(RB_ENTRY_NAME(memoryBlockGetPtr))(gKeptBlock) != nullptr;
}
REALmemoryBlock KeptBlock() { return gKeptBlock; }
// The array is real memory, but its address is no block the host made, so the host has to know its
// own live blocks to tell.
RBInteger ForeignBlockSize() {
    static unsigned char notABlock[64];
    return BlockSize(reinterpret_cast<REALmemoryBlock>(notABlock));
}
RBBoolean IsNilItem(REALfolderItem f) { return f == nullptr; }
RBInteger Destroyed() { return gDestroyed; }
RBInteger DirtyAtConstruction() { return gDirtyAtConstruction; }
RBBoolean MakeInstance(REALstring cls) {
    // Never released: the instance belongs to the call.
    const std::string name = Bytes(cls);
    // A host that lacks the class returns null here, and the script sees false.
    return Entry<RBPluginNewInstanceProc>(RB_ENTRY_NAME(PluginNewInstance))(name.c_str()) != nullptr;
}
// Both temporary strings live until Raise has returned, so the pointers hold for the whole call.
// Raise measures the message with strlen, which ends it at the first NUL.
void RaiseWith(REALstring cls, REALstring message) {
    Raise(Bytes(cls).c_str(), Bytes(message).c_str());
}

// Misbehaving globals.
void LeakString() { Build("leak", 4); }
// Build gives one reference, so the first Unlock ends the string and the second names one that is
// no longer alive. AbortOnFault uses this handler too.
void DoubleRelease() {
    REALstring s = Build("twice", 5);
    Unlock(s);
    Unlock(s);
}
// A string argument is lent: its reference belongs to the caller, so this gives up one the plugin
// never took.
void ReleaseLent(REALstring s) { Unlock(s); }
REALstring ReturnLent(REALstring s) { return s; }
// The index equals the length, one past the last byte: 3 for "abc" and 0 for an empty string.
RBInteger ReadPastEnd(REALstring s) { return RB_STRING_BYTES(s)[RB_STRING_LENGTH(s)]; }
void Keep(REALstring s) { gKept = s; }
RBInteger ReadKept() { return RB_STRING_BYTES(gKept)[0]; }
void BadBuild() { Entry<RBBuildStringProc>(RB_ENTRY_NAME(REALBuildString))(nullptr, 3); }

// Add has to stay first: the tests expect it right after the two classes, and scenario 9 of
// RegisterMalformed registers entry 0 twice.
REALmethodDefinition gGlobals[] = {
    {reinterpret_cast<REALproc>(&Add), nullptr, "Add(a as integer, b as integer=7) as integer", 4},
    {reinterpret_cast<REALproc>(&Join), nullptr, "Join(a as string,b as string = \"-\") as string", 4},
    {reinterpret_cast<REALproc>(&Tagged), nullptr, "Tagged(s as string, tag as integer) as string", 4},
    {reinterpret_cast<REALproc>(&Half), nullptr, "Half(x as double) as double", 4},
    {reinterpret_cast<REALproc>(&Scale), nullptr, "Scale(x as double, n as integer) as double", 4},
    {reinterpret_cast<REALproc>(&Mix), nullptr, "Mix(a as integer, x as double, negate as boolean, s as string) as double", 4},
    {reinterpret_cast<REALproc>(&Invert), nullptr, "Invert(b as boolean=false) as boolean", 4},
    {reinterpret_cast<REALproc>(&BlockSize), nullptr, "BlockSize(m as memoryblock) as integer", 4},
    {reinterpret_cast<REALproc>(&LastByte), nullptr, "LastByte(m as memoryblock, size as integer) as integer", 4},
    {reinterpret_cast<REALproc>(&KeepBlock), nullptr, "KeepBlock(m as memoryblock)", 4},
    {reinterpret_cast<REALproc>(&KeptBlockSize), nullptr, "KeptBlockSize as integer", 4},
    {reinterpret_cast<REALproc>(&KeptBlockHasBytes), nullptr, "KeptBlockHasBytes as boolean", 4},
    {reinterpret_cast<REALproc>(&KeptBlock), nullptr, "KeptBlock as memoryblock", 4},
    {reinterpret_cast<REALproc>(&ForeignBlockSize), nullptr, "ForeignBlockSize as integer", 4},
    {reinterpret_cast<REALproc>(&IsNilItem), nullptr, "IsNilItem(f as folderitem) as boolean", 4},
    {reinterpret_cast<REALproc>(&Destroyed), nullptr, "Destroyed as integer", 4},
    {reinterpret_cast<REALproc>(&DirtyAtConstruction), nullptr, "DirtyAtConstruction as integer", 4},
    {reinterpret_cast<REALproc>(&MakeInstance), nullptr, "MakeInstance(cls as string) as boolean", 4},
    {reinterpret_cast<REALproc>(&RaiseWith), nullptr, "RaiseWith(cls as string, message as string)", 4},
    {reinterpret_cast<REALproc>(&LeakString), nullptr, "LeakString", 4},
    {reinterpret_cast<REALproc>(&DoubleRelease), nullptr, "DoubleRelease()", 4},
    {reinterpret_cast<REALproc>(&ReleaseLent), nullptr, "ReleaseLent(s as string)", 4},
    {reinterpret_cast<REALproc>(&ReturnLent), nullptr, "ReturnLent(s as string) as string", 4},
    {reinterpret_cast<REALproc>(&ReadPastEnd), nullptr, "ReadPastEnd(s as string) as integer", 4},
    {reinterpret_cast<REALproc>(&Keep), nullptr, "Keep(s as string)", 4},
    {reinterpret_cast<REALproc>(&ReadKept), nullptr, "ReadKept as integer", 4},
    {reinterpret_cast<REALproc>(&BadBuild), nullptr, "BadBuild", 4},
};

void Define(REALclassDefinition& def, const char* name, uint32_t dataSize, REALproperty* props,
            uint32_t nprops, REALmethodDefinition* methods, uint32_t nmethods, REALconstant* consts,
            uint32_t nconsts) {
    // Clears the fields not set below, such as the constructor, the destructor and the instance
    // data offset. REALPluginMain therefore sets its two hooks after Define; set earlier, they
    // would be wiped.
    std::memset(&def, 0, sizeof def);
    def.version = RB_CLASS_DEFINITION_VERSION;
    def.name = name;
    def.dataSize = dataSize;
    def.properties = props;
    def.propertyCount = nprops;
    def.methods = methods;
    def.methodCount = nmethods;
    def.constants = consts;
    def.constantCount = nconsts;
    def.flags = 4;
}

// ---- Malformed registrations -------------------------------------------------

REALclassDefinition gBad;
// These tables are static because the host judges registrations only after REALPluginMain has
// returned and must still be able to read them.
REALproperty gBadProperty[1];
REALmethodDefinition gBadMethod[1];
REALconstant gBadConstant[1];

// Starts from records without a defect and spoils one detail per scenario, so a refusal can have
// only that cause. The numbers match the table in
// RefusesMalformedRegistrationsAfterPluginMainReturns; change both together.
void RegisterMalformed(int scenario) {
    auto regClass = Entry<RBPluginRegisterClassProc>(RB_ENTRY_NAME(PluginRegisterClass));
    auto regMethod = Entry<RBPluginRegisterMethodProc>(RB_ENTRY_NAME(PluginRegisterMethod));
    Define(gBad, "Bad", 8, nullptr, 0, nullptr, 0, nullptr, 0);
    gBadProperty[0] = {"", "P", "Integer", 6, RB_STANDARD_ACCESSOR, RB_STANDARD_ACCESSOR, 0, ""};
    gBadMethod[0] = {reinterpret_cast<REALproc>(&CounterBump), nullptr, "M as integer", 4};
    gBadConstant[0] = {"kOk = 1", "", ""};
    switch (scenario) {
    case 1: gBad.version = 8; break;
    case 2: gBad.propertyCount = 1; break;   // table left null
    case 3:
        // The accessors remain the standard ones, which serve Integer properties only, so the type
        // alone is at odds.
        gBadProperty[0].type = "String";
        gBad.properties = gBadProperty;
        gBad.propertyCount = 1;
        break;
    case 4:
        gBadMethod[0].handler = nullptr;
        gBad.methods = gBadMethod;
        gBad.methodCount = 1;
        break;
    case 5:
        gBadMethod[0].declaration = "Broken(a integer)";
        gBad.methods = gBadMethod;
        gBad.methodCount = 1;
        break;
    case 6:
        gBadConstant[0].declaration = "kBad =";
        gBad.constants = gBadConstant;
        gBad.constantCount = 1;
        break;
    case 7:
        // The text parses well; what is wrong is that no class Widget is registered.
        gBadMethod[0].declaration = "Use(w as Widget)";
        gBad.methods = gBadMethod;
        gBad.methodCount = 1;
        break;
    case 8:
        gBadProperty[0].param = 6;   // 4 bytes from 6 overrun the 8 bytes of data
        gBad.properties = gBadProperty;
        gBad.propertyCount = 1;
        break;
    // Needs no class, so it returns before the registration of gBad below.
    case 9: regMethod(&gGlobals[0]); regMethod(&gGlobals[0]); return;
    case 10:
        gBadMethod[0].declaration = "F(a as integer=\"x\")";
        gBad.methods = gBadMethod;
        gBad.methodCount = 1;
        break;
    case 11:
        // Only the getter is required. A null setter would merely make the property read-only.
        gBadProperty[0].getter = nullptr;
        gBad.properties = gBadProperty;
        gBad.propertyCount = 1;
        break;
    default: break;
    }
    regClass(&gBad);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALresolver resolver) {
    gResolver = resolver;
#if RB_HANDED_RESOLVER_PPC
    // Here the argument serves only to fetch the resolver to use, so this must come before the
    // first Entry call.
    gResolver = reinterpret_cast<REALresolver>(resolver(RB_ENTRY_RESOLVER_PPC));
#endif
    // Sent before anything else, because the tests expect the version as the first registration.
    if (auto version = Entry<RBRegisterPluginVersionProc>(RB_ENTRY_NAME(RegisterPluginVersion))) version(9);
    // A host without this entry point gives null, and the normal registration below goes on.
    if (auto scenario = reinterpret_cast<RBInteger (*)(void)>(gResolver("FakeScenario"))) {
        RegisterMalformed(scenario());
        return;
    }
    auto regClass = Entry<RBPluginRegisterClassProc>(RB_ENTRY_NAME(PluginRegisterClass));
    auto regMethod = Entry<RBPluginRegisterMethodProc>(RB_ENTRY_NAME(PluginRegisterMethod));
    Define(gCounter, "Counter", sizeof(CounterData), gCounterProperties,
           sizeof gCounterProperties / sizeof gCounterProperties[0], gCounterMethods,
           sizeof gCounterMethods / sizeof gCounterMethods[0], gCounterConstants,
           sizeof gCounterConstants / sizeof gCounterConstants[0]);
    gCounter.constructor = reinterpret_cast<REALproc>(&CounterInit);
    gCounter.destructor = reinterpret_cast<REALproc>(&CounterFree);
    Define(gHolder, "Holder", 4, nullptr, 0, gHolderMethods, 1, nullptr, 0);
    // Registration order shows in the host's records: Counter, Holder, then the globals in table
    // order.
    regClass(&gCounter);
    regClass(&gHolder);
    for (REALmethodDefinition& m : gGlobals) regMethod(&m);
}
