#pragma once
// The in-process servers' common parts (qxvidcolor and qxdeskmenu): one
// reference count shared by an object's faces, the make-and-ask step that
// frees an object no caller took, and the class factory of one class that
// counts itself among the module's live objects. The shell calls servers
// from several threads: every count is interlocked.
#include <new>

#include "shlobj.h"

class QxRefCount
{
  public:
    ULONG Add() { return ULONG(InterlockedIncrement(&count_)); }
    // The release that reaches 0 deletes the owner.
    template <class Owner> ULONG Release(Owner *owner)
    {
        const LONG left = InterlockedDecrement(&count_);
        if (left == 0)
            delete owner;
        return ULONG(left);
    }

  private:
    volatile LONG count_ = 0;
};

// Makes the object and answers its QueryInterface; held across the
// question, so an object asked for an interface it lacks goes again.
template <class Object, class... Args> HRESULT QxCreateAndQuery(REFIID riid, void **object, Args... args)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    Object *made = new (std::nothrow) Object(args...);
    if (!made)
        return E_OUTOFMEMORY;
    made->AddRef();
    const HRESULT answer = made->QueryInterface(riid, object);
    made->Release();
    return answer;
}

template <class Object> class QxClassFactory final : public IClassFactory
{
  public:
    explicit QxClassFactory(volatile LONG *liveObjects) : live_(liveObjects) { InterlockedIncrement(live_); }
    ~QxClassFactory() { InterlockedDecrement(live_); }
    QxClassFactory(const QxClassFactory &) = delete;
    QxClassFactory &operator=(const QxClassFactory &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.Add(); }
    ULONG STDMETHODCALLTYPE Release() override { return references_.Release(this); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **object) override
    {
        if (object)
            *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return QxCreateAndQuery<Object>(riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    volatile LONG *live_;
    QxRefCount references_;
};

// DllGetClassObject's answer for a class the server serves.
template <class Object> HRESULT QxServeClassObject(volatile LONG *liveObjects, REFIID riid, void **object)
{
    return QxCreateAndQuery<QxClassFactory<Object>>(riid, object, liveObjects);
}

// The QueryInterface of a shell extension: its IShellExtInit face (which is
// also its IUnknown) and one more face; each answer takes a reference.
template <class Second>
HRESULT QxExtensionQuery(IShellExtInit *init, Second *second, REFIID secondIid, REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_IShellExtInit)
        *object = init;
    else if (riid == secondIid)
        *object = second;
    else
        return E_NOINTERFACE;
    init->AddRef();
    return S_OK;
}
