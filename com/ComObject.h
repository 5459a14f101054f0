// The one implementation of IUnknown. A class lists the interfaces it answers
// and derives from them through ComObject; QueryInterface walks that list (and
// each interface's Base chain), so no class writes its own.
//
//     class TThing : public ComObject<IKThing, IKOther> { ... };
//     ComPtr<IKThing> thing = MakeComObject<TThing>(args...);
//
// Reference counts are atomic: objects may be called from any thread. Each
// library keeps its own count of live objects and factory locks, which is
// what DllCanUnloadNow reports; the counters are hidden symbols, so every
// module that includes this header gets its own.
#pragma once

#include <atomic>
#include <concepts>
#include <new>
#include <utility>

#include "com/ComPtr.h"

namespace com {

inline std::atomic<long>& ModuleObjectCount() {
    static std::atomic<long> count{0};
    return count;
}
inline std::atomic<long>& ModuleLockCount() {
    static std::atomic<long> count{0};
    return count;
}
// S_OK when nothing of this module is alive or locked, S_FALSE otherwise.
inline HRESULT ModuleCanUnloadNow() {
    return ModuleObjectCount().load() == 0 && ModuleLockCount().load() == 0 ? S_OK : S_FALSE;
}

template <class I>
concept HasBaseInterface = requires { typename I::Base; };

// True when an interface I (or one of the interfaces it extends) has the id.
template <class I> constexpr bool AnswersId(REFIID id) {
    if (I::iid == id)
        return true;
    if constexpr (HasBaseInterface<I>)
        return AnswersId<typename I::Base>(id);
    else
        return false;
}

} // namespace com

template <class First, class... Rest> class ComObject : public First, public Rest... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID id, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (id == IUnknown::iid)
            *object = static_cast<IUnknown*>(static_cast<First*>(this));
        else
            *object = Find<First, Rest...>(id);
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return m_refCount.fetch_add(1) + 1; }
    std::uint32_t Release() override {
        const long left = m_refCount.fetch_sub(1) - 1;
        if (left == 0)
            delete this;
        return static_cast<std::uint32_t>(left);
    }

    IUnknown* GetUnknown() { return static_cast<First*>(this); }

protected:
    ComObject() { com::ModuleObjectCount().fetch_add(1); }
    virtual ~ComObject() { com::ModuleObjectCount().fetch_sub(1); }

private:
    template <class I, class... More> void* Find(REFIID id) {
        if (com::AnswersId<I>(id))
            return static_cast<I*>(this);
        if constexpr (sizeof...(More) > 0)
            return Find<More...>(id);
        else
            return nullptr;
    }

    std::atomic<long> m_refCount{0};
};

// Creates an object and hands back its first reference as interface I.
template <class T, class I = void, class... Args> auto MakeComObject(Args&&... args) {
    T* object = new T(std::forward<Args>(args)...);
    if constexpr (std::is_void_v<I>)
        return ComPtr<T>(object);
    else if constexpr (std::is_same_v<I, IUnknown>)
        return ComPtr<IUnknown>(object->GetUnknown()); // every interface derives from it
    else
        return ComPtr<I>(static_cast<I*>(object));
}
