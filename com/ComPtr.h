// ComPtr<T>: the one owner of an interface reference. Application code never
// calls AddRef/Release itself.
#pragma once

#include <utility>

#include "com/Unknown.h"

template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Shares a reference: adds one.
    ComPtr(T* p) : m_p(p) {
        if (m_p)
            m_p->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ComPtr(const ComPtr<U>& other) : ComPtr(static_cast<T*>(other.Get())) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    // Takes over a reference the callee already added (out-arguments).
    static ComPtr Attach(T* p) {
        ComPtr result;
        result.m_p = p;
        return result;
    }
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }
    void Reset() {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    // Slot for an out-argument: releases what is held first.
    T** GetAddressOf() {
        Reset();
        return &m_p;
    }
    void** GetVoidAddressOf() { return reinterpret_cast<void**>(GetAddressOf()); }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // QueryInterface for U; an empty result when the object does not answer it.
    template <class U> ComPtr<U> As() const {
        ComPtr<U> result;
        if (m_p)
            m_p->QueryInterface(U::iid, result.GetVoidAddressOf());
        return result;
    }
    template <class U> HRESULT As(ComPtr<U>* out) const {
        if (!m_p)
            return E_POINTER;
        return m_p->QueryInterface(U::iid, out->GetVoidAddressOf());
    }
    // Hands a new reference to a caller's out-argument.
    HRESULT CopyTo(T** out) const {
        if (!out)
            return E_POINTER;
        *out = m_p;
        if (m_p)
            m_p->AddRef();
        return S_OK;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.m_p == b.m_p; }

private:
    T* m_p = nullptr;
};
