// Registration: what the host reads from a plugin's class definitions and
// global method entries while REALPluginMain runs. Everything here is
// called from the plugin's frames: problems are collected in loadProblems
// (Host::load turns them into one LoadError), never thrown out.
#include "internal.h"

#include <cctype>
#include <string>

namespace hostsim {
namespace {

using detail::equalsIgnoreCase;

// Takes null because the labels are built before the pointers are checked; a std::string must not
// be made from null.
std::string quoted(const char* s) { return s ? "\"" + std::string(s) + "\"" : std::string("(null)"); }

// Letters, digits and underscores, not starting with a digit: "Int32" passes, "2D" and "My.Class"
// do not. The casts are needed because the character functions are undefined for negative char
// values.
bool isIdentifierText(const char* s) {
    if (s == nullptr || *s == '\0') return false;
    if (!(std::isalpha(static_cast<unsigned char>(*s)) || *s == '_')) return false;
    for (const char* p = s; *p; ++p)
        if (!(std::isalnum(static_cast<unsigned char>(*p)) || *p == '_')) return false;
    return true;
}

std::vector<TypeRef> paramTypes(const Declaration& d) {
    std::vector<TypeRef> out;
    for (const Parameter& p : d.params) out.push_back(p.type);
    return out;
}

// The value of a quoted string literal, as a string the host keeps.
Value pinnedLiteral(Host::Impl& h, std::string_view text) {
    // parseLiteral puts a quoted string's bytes in its last argument, so the optional is only
    // there to satisfy the call and stays empty.
    std::string bytes;
    std::optional<Value> none;
    detail::parseLiteral(text, none, &bytes);
    return Value(h.pinnedString(bytes));
}

}  // namespace

// ---- Method entries, of classes and global alike ---------------------------------------

MethodInfo Host::Impl::readMethod(const REALmethodDefinition& md, detail::Shape shape,
                                  const std::string& where) {
    MethodInfo m;
    // Both callers have refused a null declaration before this point. A LoadError from here on
    // goes to them, and they turn it into a load problem.
    m.decl = parseDeclaration(md.declaration);
    m.handler = md.handler;
    m.flags = md.flags;
    // A String default is a host string the host holds for every call.
    for (Parameter& p : m.decl.params)
        if (p.defaultText && !p.defaultValue && p.type.kind == TypeRef::Kind::String)
            p.defaultValue = pinnedLiteral(*this, *p.defaultText);
    // The call interface is prepared once, at registration, so a signature libffi refuses shows up
    // while loading and not at the first call.
    m.dispatch = detail::prepareDispatch(shape, paramTypes(m.decl), m.decl.result, where);
    return m;
}

// ---- Classes -------------------------------------------------------------------------------

namespace {

// Refuses a definition whose table pointers and counts disagree; nothing
// else may be read from it then.
bool tablesReadable(const REALclassDefinition& def, const std::string& label,
                    std::vector<std::string>& problems) {
    // Pairs each count with its pointer. One bad pair makes registerClass skip all of the class's
    // tables, since it suggests that the record as a whole was filled in wrongly.
    const struct {
        uint32_t count;
        const void* array;
        const char* what;
    } tables[] = {
        {def.propertyCount, def.properties, "properties"},
        {def.methodCount, def.methods, "methods"},
        {def.constantCount, def.constants, "constants"},
        {def.eventCount, def.events, "events"},
        {def.eventInstanceCount, def.eventInstances, "event instances"},
        {def.sharedPropertyCount, def.sharedProperties, "shared properties"},
        {def.sharedMethodCount, def.sharedMethods, "shared methods"},
    };
    bool ok = true;
    for (const auto& t : tables) {
        // A null table is fine when its count is 0. The loop goes on after a bad pair, so that one
        // load reports them all.
        if (t.count > 0 && t.array == nullptr) {
            problems.push_back(label + ": " + std::to_string(t.count) + " " + t.what +
                               " counted but the table is null");
            ok = false;
        } else if (t.count > 100000) {
            // The pointer cannot show how long the table really is. The limit keeps a garbage
            // count from sending the readers far past its end; 100000 itself still passes.
            problems.push_back(label + ": implausible count of " + t.what + ": " + std::to_string(t.count));
            ok = false;
        }
    }
    return ok;
}

}  // namespace

void Host::Impl::readClassMethods(const REALclassDefinition& def, const std::string& label,
                                  ClassInfo& info, std::vector<std::string>& problems) {
    for (uint32_t i = 0; i < def.methodCount; ++i) {
        const REALmethodDefinition& md = def.methods[i];
        const std::string where = label + " method " + std::to_string(i) + " " + quoted(md.declaration);
        if (md.declaration == nullptr) {
            problems.push_back(where + ": no declaration");
            continue;
        }
        // No continue here: the declaration is still read, so that its own problems are reported
        // in the same load. The class is refused in the end anyway.
        if (md.handler == nullptr) problems.push_back(where + ": no handler");
        try {
            MethodInfo m = readMethod(md, detail::Shape::Member, where);
            // Compares with the entries read so far, so the second of two equal names is the one
            // reported.
            if (info.findMethod(m.decl.name) != nullptr)
                problems.push_back(where + ": a method of that name exists already");
            info.methods.push_back(std::move(m));
        } catch (const LoadError& e) {
            problems.push_back(label + ": " + e.what());
        }
    }
}

void Host::Impl::readClassProperties(const REALclassDefinition& def, const std::string& label,
                                     ClassInfo& info, std::vector<std::string>& problems) {
    for (uint32_t i = 0; i < def.propertyCount; ++i) {
        const REALproperty& rp = def.properties[i];
        const std::string where = label + " property " + quoted(rp.name);
        // Must come before the name is copied below, as it also refuses null.
        if (!isIdentifierText(rp.name)) {
            problems.push_back(where + ": the property name is not an identifier");
            continue;
        }
        if (!isIdentifierText(rp.type)) {
            problems.push_back(where + ": type " + quoted(rp.type) + " is not a type name");
            continue;
        }
        PropertyInfo p;
        p.name = rp.name;
        p.type = detail::typeFromName(rp.type);
        p.getter = rp.getter;
        p.setter = rp.setter;
        p.param = rp.param;
        p.flags = rp.flags;
        if (info.findProperty(p.name) != nullptr)
            problems.push_back(where + ": a property of that name exists already");
        // A getter is required, while a property without a setter is accepted and simply gets no
        // setter dispatch.
        if (p.getter == nullptr) problems.push_back(where + ": no getter");
        if (p.standardGetter() || p.standardSetter()) {
            if (p.type.kind != TypeRef::Kind::Integer)
                problems.push_back(where + ": the standard accessor serves Integer properties only, not " +
                                   p.type.name);
            // Relies on registerClass having set info.dataSize before the tables are read. With 8
            // bytes of data, offset 4 passes (4 + 4 = 8) and offset 5 does not. The negative test
            // must come first: -1 cast to unsigned plus 4 wraps round to 3 and would pass.
            if (p.param < 0 || static_cast<uintmax_t>(p.param) + sizeof(int32_t) > info.dataSize)
                problems.push_back(where + ": standard accessor at offset " + std::to_string(p.param) +
                                   " lies outside the " + std::to_string(info.dataSize) +
                                   " bytes of instance data");
        }
        // Only handlers of the plugin's own get a call interface; the standard accessors are left
        // without one. A getter takes no declared parameter and gives the property's type, a
        // setter takes one value of that type.
        try {
            if (p.getter != nullptr && !p.standardGetter())
                p.getterDispatch = detail::prepareDispatch(detail::Shape::Getter, {}, p.type, where);
            if (p.setter != nullptr && !p.standardSetter())
                p.setterDispatch = detail::prepareDispatch(detail::Shape::Setter, {p.type}, TypeRef{}, where);
        } catch (const LoadError& e) {
            problems.push_back(e.what());
        }
        // Added even after a problem, so that a later property of the same name is still noticed.
        info.properties.push_back(std::move(p));
    }
}

void Host::Impl::readClassConstants(const REALclassDefinition& def, const std::string& label,
                                    ClassInfo& info, std::vector<std::string>& problems) {
    for (uint32_t i = 0; i < def.constantCount; ++i) {
        const REALconstant& rc = def.constants[i];
        if (rc.declaration == nullptr) {
            problems.push_back(label + " constant " + std::to_string(i) + ": no declaration");
            continue;
        }
        try {
            ConstantInfo c = detail::parseConstant(rc.declaration);
            if (info.findConstant(c.name) != nullptr)
                problems.push_back(label + " constant " + quoted(rc.declaration) +
                                   ": a constant of that name exists already");
            // parseConstant leaves a String constant's value Nil. The opening quote in its text
            // tells which constants need a host string made for them.
            if (c.valueText.front() == '"') c.value = pinnedLiteral(*this, c.valueText);
            info.constants.push_back(std::move(c));
        } catch (const LoadError& e) {
            problems.push_back(label + ": " + e.what());
        }
    }
}

// Accepts a class whole or not at all. Problems gather in a local list while the definition is
// read, and a single one keeps the class out of classes and registrations.
void Host::Impl::registerClass(REALclassDefinition* def) {
    if (!loading) {
        // Load problems are reported as part of loading, so a call that comes later is recorded as
        // a fault instead.
        fault("PluginRegisterClass called after loading");
        return;
    }
    if (def == nullptr) {
        loadProblems.push_back("PluginRegisterClass with a null class definition");
        return;
    }
    const std::string label = "class " + quoted(def->name);
    if (def->version != RB_CLASS_DEFINITION_VERSION) {
        // A record of another version may have another layout: touch nothing.
        loadProblems.push_back(label + ": class definition version " + std::to_string(def->version) +
                               ", this host reads version " +
                               std::to_string(RB_CLASS_DEFINITION_VERSION));
        return;
    }
    // Written into the plugin's own record: its handlers add this offset to an instance's address
    // to reach their data. newObject lays out the block with the same option, so the two must
    // agree.
    def->instanceDataOffset = options.instanceDataOffset;

    std::vector<std::string> problems;
    ClassInfo info;
    if (!isIdentifierText(def->name)) problems.push_back(label + ": the class name is not an identifier");
    else info.name = def->name;
    // An invalid name left info.name empty and has been reported, so it is not looked up. The
    // search covers the host's classes too: a plugin cannot register a class under one of their
    // names.
    if (!info.name.empty() && findAnyClass(info.name) != nullptr)
        problems.push_back(label + ": a class of that name exists already");
    // Whether the superclass exists is not asked yet, because it may be registered after this
    // class. checkTypesAfterLoad asks.
    if (def->superName != nullptr) info.superName = def->superName;
    info.dataSize = def->dataSize;
    info.instanceDataOffset = def->instanceDataOffset;
    info.flags = def->flags;
    info.constructor = def->constructor;
    info.destructor = def->destructor;
    info.definition = def;

    if (tablesReadable(*def, label, problems)) {
        readClassMethods(*def, label, info, problems);
        readClassProperties(*def, label, info, problems);
        readClassConstants(*def, label, info, problems);
    }
    if (!problems.empty()) {
        for (auto& p : problems) loadProblems.push_back(std::move(p));
        return;
    }
    // The name is copied here before info is moved from on the next line. Adding to classes may
    // move the earlier entries, so pointers from findAnyClass do not survive it.
    registrations.push_back({Registration::Kind::Class, info.name});
    classes.push_back(std::move(info));
}

// ---- Global methods ------------------------------------------------------------------------

void Host::Impl::registerMethod(REALmethodDefinition* def) {
    if (!loading) {
        fault("PluginRegisterMethod called after loading");
        return;
    }
    if (def == nullptr) {
        loadProblems.push_back("PluginRegisterMethod with a null method definition");
        return;
    }
    const std::string where = "global method " + quoted(def->declaration);
    if (def->declaration == nullptr) {
        loadProblems.push_back(where + ": no declaration");
        return;
    }
    // Unlike a class method without a handler, this ends the registration at once, before the
    // declaration is parsed.
    if (def->handler == nullptr) {
        loadProblems.push_back(where + ": no handler");
        return;
    }
    try {
        MethodInfo m = readMethod(*def, detail::Shape::Global, where);
        for (const MethodInfo& g : globals)
            if (equalsIgnoreCase(g.decl.name, m.decl.name)) {
                loadProblems.push_back(where + ": a global method of that name exists already");
                return;
            }
        // Recorded only after the duplicate check, so registrations lists accepted entries,
        // classes and methods together in the order they came.
        registrations.push_back({Registration::Kind::Method, m.decl.name});
        globals.push_back(std::move(m));
    } catch (const LoadError& e) {
        loadProblems.push_back(e.what());
    }
}

// ---- After loading ------------------------------------------------------------------------

void Host::Impl::checkTypesAfterLoad() {
    // Only object types are looked up by name, and "Object" itself needs no class. This waits
    // until loading is over because a declaration may name a class registered later: a method of
    // the first class may take an instance of the second.
    auto check = [&](const TypeRef& t, const std::string& text) {
        if (t.kind == TypeRef::Kind::Object && !equalsIgnoreCase(t.name, "Object") &&
            findAnyClass(t.name) == nullptr)
            loadProblems.push_back("unknown type " + t.name + " in \"" + text + "\"");
    };
    auto checkDecl = [&](const Declaration& d) {
        for (const Parameter& p : d.params) check(p.type, d.text);
        check(d.result, d.text);
    };
    for (const MethodInfo& m : globals) checkDecl(m.decl);
    // Covers the plugin's classes that were accepted. A class refused earlier is not found by
    // name, so declarations that use it are reported here as well.
    for (const ClassInfo& c : classes) {
        for (const MethodInfo& m : c.methods) checkDecl(m.decl);
        for (const PropertyInfo& p : c.properties) check(p.type, "property " + c.name + "." + p.name);
        if (!c.superName.empty() && findAnyClass(c.superName) == nullptr)
            loadProblems.push_back("class " + c.name + ": unknown superclass " + c.superName);
    }
}

}  // namespace hostsim
