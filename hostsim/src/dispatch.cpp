// Calling handlers: each declaration's C signature is prepared once, at
// registration. Signatures of up to two declared parameters (with the
// instance, and a getter's or setter's parameter word, before them) get a
// direct invoker: a function made for that exact C type, which calls the
// handler as the compiler would. Every other signature gets a libffi call
// interface. A call converts the arguments into native slots and makes one
// call through whichever was prepared.
#include "internal.h"

#include <type_traits>
#include <utility>

namespace hostsim {
namespace {
// One argument in native form. argv gets the address of the member that was written, so the member
// must match the C type that withType and ffiTypeOf give for the same kind.
union Slot {
    int32_t i;
    uint8_t b;
    double d;
    void* p;
};
// What a call writes: integral results narrower than a word come widened
// to ffi_arg, as libffi gives them.
union Ret {
    ffi_arg a;
    ffi_sarg s;
    double d;
    void* p;
};
}  // namespace

namespace detail {
namespace {

// ---- Direct invokers ----

template <typename T>
T load(const void* slot) {
    // Pointer arguments are read back as void*, the type in which the slots hold them, and only
    // then cast to the handler's pointer type.
    if constexpr (std::is_pointer_v<T>) return static_cast<T>(*static_cast<void* const*>(slot));
    else return *static_cast<const T*>(slot);
}

template <typename R>
void store(void* raw, R value) {
    // Results are widened the way libffi does it: signed ones through s, other integral ones
    // through a. fromNative can then read a result without knowing which route made the call. A
    // void handler never gets here.
    Ret& ret = *static_cast<Ret*>(raw);
    if constexpr (std::is_same_v<R, double>) ret.d = value;
    else if constexpr (std::is_pointer_v<R>) ret.p = value;
    else if constexpr (std::is_signed_v<R>) ret.s = value;
    else ret.a = value;
}

template <typename R, typename... A, std::size_t... I>
void invokeAs(REALproc fn, void* const* argv, void* ret, std::index_sequence<I...>) {
    // The cast must restore the handler's true C type, since calling through any other is
    // undefined. The index pack pairs each type in A with the argv entry at its position, so argv
    // must hold at least that many entries in the same order.
    auto f = reinterpret_cast<R (*)(A...)>(fn);
    if constexpr (std::is_void_v<R>) f(load<A>(argv[I])...);
    else store<R>(ret, f(load<A>(argv[I])...));
}

// Every instance has this one signature whatever R and A are, which is what lets a single Invoker
// pointer stand for all of them.
template <typename R, typename... A>
void invoke(REALproc fn, void* const* argv, void* ret) {
    invokeAs<R, A...>(fn, argv, ret, std::index_sequence_for<A...>{});
}

// Carries a type as an ordinary argument so that a generic lambda can receive it. This works for
// void too, of which no value could be passed.
template <typename T>
struct Tag {
    using type = T;
};

// Calls f with the tag of the C type that values of kind k take; null for
// a kind without one.
template <typename F>
Invoker withType(TypeRef::Kind k, F f) {
    switch (k) {
    case TypeRef::Kind::Void: return f(Tag<void>{});
    case TypeRef::Kind::Integer: return f(Tag<RBInteger>{});
    case TypeRef::Kind::Boolean: return f(Tag<RBBoolean>{});
    case TypeRef::Kind::Double: return f(Tag<double>{});
    case TypeRef::Kind::String: return f(Tag<REALstring>{});
    case TypeRef::Kind::MemoryBlock: return f(Tag<REALmemoryBlock>{});
    case TypeRef::Kind::FolderItem: return f(Tag<REALfolderItem>{});
    case TypeRef::Kind::Object: return f(Tag<REALobject>{});
    }
    return nullptr;
}

// The invoker of R(Lead..., params...) for up to two parameters, or null.
template <typename... Lead>
Invoker invokerFor(TypeRef::Kind result, const std::vector<TypeRef>& params) {
    // The limit bounds how many functions are compiled. With 8 result types and 7 parameter types
    // there are 8 * (1 + 7 + 49) = 456 combinations for each Lead list; a third parameter would
    // add 2744 more.
    if (params.size() > 2) return nullptr;
    return withType(result, [&](auto r) -> Invoker {
        using R = typename decltype(r)::type;
        if (params.empty()) return &invoke<R, Lead...>;
        return withType(params[0].kind, [&](auto a) -> Invoker {
            using A = typename decltype(a)::type;
            // This must be decided at compile time: withType also instantiates the lambda for
            // void, and a function type with a void parameter beside others does not compile.
            if constexpr (std::is_void_v<A>) {
                return nullptr;
            } else {
                if (params.size() == 1) return &invoke<R, Lead..., A>;
                return withType(params[1].kind, [&](auto b) -> Invoker {
                    using B = typename decltype(b)::type;
                    if constexpr (std::is_void_v<B>) return nullptr;
                    else return &invoke<R, Lead..., A, B>;
                });
            }
        });
    });
}

// The shape fixes the leading C parameters. A Member with one Integer parameter and a Double
// result gets the invoker for double(REALobject, RBInteger). Null is no error: dispatch then goes
// through libffi.
Invoker directInvoker(Shape shape, TypeRef::Kind result, const std::vector<TypeRef>& params) {
    switch (shape) {
    case Shape::Global: return invokerFor<>(result, params);
    case Shape::Member: return invokerFor<REALobject>(result, params);
    case Shape::Getter:
        // A getter passes the instance and its parameter word only; if parameters are declared as
        // well, the call is left to libffi.
        return params.empty() ? withType(result, [](auto r) -> Invoker {
            return &invoke<typename decltype(r)::type, REALobject, intptr_t>;
        })
                              : nullptr;
    case Shape::Setter:
        // Only the plain form, one value and no result, has a direct invoker.
        if (result != TypeRef::Kind::Void || params.size() != 1) return nullptr;
        return withType(params[0].kind, [](auto a) -> Invoker {
            using A = typename decltype(a)::type;
            if constexpr (std::is_void_v<A>) return nullptr;
            else return &invoke<void, REALobject, intptr_t, A>;
        });
    }
    return nullptr;
}

// ---- libffi call interfaces ----

ffi_type* ffiTypeOf(TypeRef::Kind k) {
    switch (k) {
    case TypeRef::Kind::Void: return &ffi_type_void;
    case TypeRef::Kind::Integer: return &ffi_type_sint32;
    case TypeRef::Kind::Boolean: return &ffi_type_uint8;
    case TypeRef::Kind::Double: return &ffi_type_double;
    case TypeRef::Kind::String:
    case TypeRef::Kind::MemoryBlock:
    case TypeRef::Kind::FolderItem:
    case TypeRef::Kind::Object: return &ffi_type_pointer;
    }
    return &ffi_type_void;
}

// The parameter word is an intptr_t, so its libffi type follows the pointer width of the build.
ffi_type* ffiParamWord() { return sizeof(intptr_t) == 8 ? &ffi_type_sint64 : &ffi_type_sint32; }

}  // namespace

std::shared_ptr<const Dispatch> prepareDispatch(Shape shape, const std::vector<TypeRef>& params,
                                                const TypeRef& result, const std::string& what) {
    // dispatch converts into a fixed array of kMaxParams slots, so a longer list has to be refused
    // before any call can be made.
    if (params.size() > kMaxParams)
        throw LoadError(what + ": more than " + std::to_string(kMaxParams) + " parameters");
    auto d = std::make_shared<Dispatch>();
    d->shape = shape;
    d->params = params;
    d->result = result;
    // The order of types built here, instance, parameter word, then declared parameters, must be
    // the order in which dispatch fills argv.
    if (shape != Shape::Global) d->ffiTypes.push_back(&ffi_type_pointer);
    if (shape == Shape::Getter || shape == Shape::Setter) d->ffiTypes.push_back(ffiParamWord());
    for (const TypeRef& t : params) {
        if (t.kind == TypeRef::Kind::Void) throw LoadError(what + ": a parameter without a type");
        d->ffiTypes.push_back(ffiTypeOf(t.kind));
    }
    // libffi keeps the pointer to the type array inside the cif, so ffiTypes must be complete by
    // now and must not grow later. The Dispatch is built in place behind a shared_ptr, so neither
    // it nor the array moves.
    if (ffi_prep_cif(&d->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(d->ffiTypes.size()),
                     ffiTypeOf(result.kind), d->ffiTypes.data()) != FFI_OK)
        throw LoadError(what + ": libffi cannot prepare the call");
    // The cif has been prepared even if a direct invoker is found, so a signature libffi refuses
    // is rejected either way.
    d->direct = directInvoker(shape, result.kind, params);
    return d;
}

}  // namespace detail

// args must hold one value for each declared parameter, in order; count is not compared with
// d.params here. A raise recorded during the call comes out of popFrame as a RaisedException, so a
// normal return means the handler raised nothing.
Value Host::Impl::dispatch(const detail::Dispatch& d, REALproc fn, REALobject self, intptr_t param,
                           const Value* const* args, std::size_t count, const Where& where,
                           ObjectRecord* selfRecord) {
    Slot slots[detail::kMaxParams];
    // Two extra places hold the instance and the parameter word. argv stores addresses, so self,
    // param and slots must all stay in place until the call returns.
    void* argv[detail::kMaxParams + 2];
    std::size_t n = 0;
    if (d.shape != detail::Shape::Global) argv[n++] = &self;
    if (d.shape == detail::Shape::Getter || d.shape == detail::Shape::Setter) argv[n++] = &param;
    for (std::size_t i = 0; i < count; ++i) {
        const Value& v = *args[i];
        Slot& s = slots[i];
        switch (d.params[i].kind) {
        case TypeRef::Kind::Integer: s.i = v.asInteger(); argv[n++] = &s.i; break;
        case TypeRef::Kind::Boolean: s.b = v.asBoolean() ? 1 : 0; argv[n++] = &s.b; break;
        case TypeRef::Kind::Double:
            // An Integer value is accepted for a Double parameter and converted here, as
            // fitDefault does for declared defaults.
            s.d = v.kind() == Value::Kind::Integer ? static_cast<double>(v.asInteger()) : v.asDouble();
            argv[n++] = &s.d;
            break;
        case TypeRef::Kind::String:
            // A value of another kind, such as Nil, goes in as a null pointer. The pointer is only
            // lent: no reference is added, so the caller's values must last through the call.
            s.p = v.kind() == Value::Kind::String ? v.asString().get() : nullptr;
            argv[n++] = &s.p;
            break;
        case TypeRef::Kind::MemoryBlock:
            s.p = v.kind() == Value::Kind::MemoryBlock ? v.asMemoryBlock().get() : nullptr;
            argv[n++] = &s.p;
            break;
        case TypeRef::Kind::FolderItem:
            s.p = v.kind() == Value::Kind::FolderItem ? v.asFolderItem().get() : nullptr;
            argv[n++] = &s.p;
            break;
        case TypeRef::Kind::Object:
            s.p = v.kind() == Value::Kind::Object ? v.asObject().get() : nullptr;
            argv[n++] = &s.p;
            break;
        case TypeRef::Kind::Void: break;
        }
    }

    // The frame is pushed after the conversions, so an exception from one of them leaves no frame
    // behind. From here on every path must pop it.
    frames.emplace_back();
    Ret ret;
    // Clearing the word first means a handler that writes no result does not leave it undefined.
    ret.a = 0;
    if (d.direct != nullptr) d.direct(fn, argv, &ret);
    else ffi_call(const_cast<ffi_cif*>(&d.cif), fn, &ret, argv);
    // The result is wrapped while the frame is still there. An instance made during the call may
    // be held by that frame alone, so popping first could end it before fromNative takes a
    // reference.
    Value result = [&] {
        try {
            return fromNative(d.result, &ret, where);
        } catch (...) {
            popFrame(nullptr);
            throw;
        }
    }();
    if (self != nullptr) {
        // A caller that already has the record can pass it and save the look-up. After the look-up
        // the record can be null, and then there is no guard to check.
        if (selfRecord == nullptr) selfRecord = objectRecord(self);
        if (selfRecord != nullptr) checkGuard(*selfRecord, where);
    }
    popFrame(&result);
    return result;
}

// A string hands over the reference the plugin holds, while the other reference kinds get a share
// added for the caller. Each pointer is looked up among the live ones before it is used; one that
// is not alive becomes a fault and an empty value.
Value Host::Impl::fromNative(const TypeRef& t, const void* raw, const Where& where) {
    const Ret& ret = *static_cast<const Ret*>(raw);
    switch (t.kind) {
    case TypeRef::Kind::Void: return Value();
    case TypeRef::Kind::Integer: return Value(static_cast<int32_t>(ret.s));
    // Only the low byte counts, and any non-zero value in it is True.
    case TypeRef::Kind::Boolean: return Value(static_cast<uint8_t>(ret.a) != 0);
    case TypeRef::Kind::Double: return Value(ret.d);
    case TypeRef::Kind::String: {
        REALstring s = static_cast<REALstring>(ret.p);
        if (s == nullptr) return Value(String());
        // This must precede pluginRefs, which reads the record and so needs it to be alive.
        if (!stringAlive(s)) {
            fault(where.text() + " returned a string that is not alive");
            return Value(String());
        }
        if (pluginRefs(reinterpret_cast<const StringRecord*>(s)) <= 0) {
            // A lent string handed back without REALLockString: the caller
            // gets a reference of its own, the lender keeps its.
            fault(where.text() + " returned a string it holds no reference to (lock a lent string before "
                         "returning it)");
            return Value(String::retain(s));
        }
        return Value(String::adoptLive(s));   // the handler's reference passes to the caller
    }
    case TypeRef::Kind::MemoryBlock: {
        auto* rec = static_cast<const MemoryBlockRecord*>(ret.p);
        if (rec == nullptr) return Value(MemoryBlock());
        if (!blocks.contains(rec)) {
            fault(where.text() + " returned a memory block that is not alive");
            return Value(MemoryBlock());
        }
        return Value(MemoryBlock(const_cast<MemoryBlockRecord*>(rec)->shared_from_this()));
    }
    case TypeRef::Kind::FolderItem: {
        auto* rec = static_cast<const FolderItemRecord*>(ret.p);
        if (rec == nullptr) return Value(FolderItem());
        auto it = folderItems.find(rec);
        // The map holds weak references, so an entry may outlast its item. lock() tests it and
        // takes a share in one step.
        std::shared_ptr<FolderItemRecord> live = it == folderItems.end() ? nullptr : it->second.lock();
        if (!live) {
            fault(where.text() + " returned a folder item that is not alive");
            return Value(FolderItem());
        }
        return Value(FolderItem(std::move(live)));
    }
    case TypeRef::Kind::Object: {
        REALobject o = static_cast<REALobject>(ret.p);
        if (o == nullptr) return Value(Object());
        if (objectRecord(o) == nullptr) {
            fault(where.text() + " returned an instance that is not alive");
            return Value(Object());
        }
        // The extra reference keeps the instance alive when popFrame drops the one held by the
        // frame.
        return Value(Object::retain(o));
    }
    }
    return Value();
}

// Ends the current call: pops its frame, releases what it owned and throws if an exception was
// raised. A null result means there is no value to clear.
void Host::Impl::popFrame(Value* result) {
    Frame& top = frames.back();
    if (top.owned.empty() && top.raised.isNil()) {   // the usual case: nothing to release
        frames.pop_back();
        return;
    }
    // top refers into frames, so the frame is moved out and popped before anything is released.
    // Whatever a release does to the stack then finds it in order.
    Frame f = std::move(top);
    frames.pop_back();
    // The exception is normally made by PluginNewInstance and so is in owned too. Its own
    // reference is taken out first and carries it past the clear below.
    Object raised = std::move(f.raised);
    f.owned.clear();   // what the call made and did not raise goes now
    if (raised.isNil()) return;
    if (result != nullptr) *result = Value();   // a raising call's result is dropped
    // Message and class name are copied while raised still holds the instance, because the throw
    // moves it away.
    const ObjectRecord* r = objectRecord(raised.get());
    String message = r != nullptr ? r->message : String();
    std::string cls = r != nullptr ? r->cls->name : std::string("?");
    throw RaisedException(std::move(raised), std::move(cls), std::move(message));
}

// The counterpart of dispatch for procedures that take just the instance. It returns the raised
// exception, Nil if there was none, instead of throwing, so the caller decides what a raise means.
Object Host::Impl::runObjectProc(REALproc fn, REALobject self, const char* what) {
    frames.emplace_back();
    reinterpret_cast<RBObjectProc>(fn)(self);
    // The record is looked up after the call, not before, so the guard is checked only if the
    // instance is still alive.
    if (ObjectRecord* r = objectRecord(self)) checkGuard(*r, Where{r->cls, what, {}});
    Frame f = std::move(frames.back());
    frames.pop_back();
    Object raised = std::move(f.raised);
    f.owned.clear();
    return raised;
}

}  // namespace hostsim
