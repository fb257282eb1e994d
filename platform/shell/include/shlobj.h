#pragma once
// In-process COM and the shell's extension interfaces of the simulated
// machine: class and interface identifiers with their text form,
// CoCreateInstance through HKEY_CLASSES_ROOT "CLSID\{...}\InprocServer32"
// (LoadLibraryA, DllGetClassObject, CreateInstance), CoFreeUnusedLibraries
// asking DllCanUnloadNow; data objects and storage media, item id lists of
// folders, the extension interfaces of context menus and property sheets,
// the clipboard format names, SHDeleteKeyA and GetFileAttributesA.
#include "shellapi.h"
#include "winuser.h"

typedef GUID IID, CLSID;
typedef const GUID &REFIID, &REFCLSID, &REFGUID;
typedef WCHAR OLECHAR, *LPOLESTR;
typedef const WCHAR *LPCOLESTR;

#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE ((HRESULT)0x80040111)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154)
#define CO_E_DLLNOTFOUND ((HRESULT)0x8004015F)
#define DV_E_FORMATETC ((HRESULT)0x80040064)
#define CLSCTX_INPROC_SERVER 0x1

// The platform's interface identifiers.
extern "C" {
SHELLAPI extern const IID IID_IUnknown;
SHELLAPI extern const IID IID_IClassFactory;
SHELLAPI extern const IID IID_IDataObject;
SHELLAPI extern const IID IID_IShellExtInit;
SHELLAPI extern const IID IID_IShellPropSheetExt;
SHELLAPI extern const IID IID_IContextMenu;
}

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

  protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

  protected:
    ~IClassFactory() = default;
};

// Data transfer: a format asked for and the medium that carries it.
typedef WORD CLIPFORMAT;
typedef struct tagFORMATETC {
    CLIPFORMAT cfFormat;
    void *ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
} FORMATETC;
#define DVASPECT_CONTENT 1
#define TYMED_NULL 0
#define TYMED_HGLOBAL 1
#define TYMED_FILE 2
typedef struct tagSTGMEDIUM {
    DWORD tymed;
    union {
        HGLOBAL hGlobal;
        LPOLESTR lpszFileName;
        void *pstm;
    };
    IUnknown *pUnkForRelease;
} STGMEDIUM;
#if defined(__i386__)
static_assert(sizeof(FORMATETC) == 20 && sizeof(STGMEDIUM) == 12, "data transfer records");
#endif

struct IDataObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetData(FORMATETC *format, STGMEDIUM *medium) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC *format, STGMEDIUM *medium) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC *format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC *in, FORMATETC *out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetData(FORMATETC *format, STGMEDIUM *medium, BOOL release) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, void **enumerator) = 0;
    virtual HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC *format, DWORD flags, void *sink, DWORD *connection) = 0;
    virtual HRESULT STDMETHODCALLTYPE DUnadvise(DWORD connection) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDAdvise(void **enumerator) = 0;

  protected:
    ~IDataObject() = default;
};

// An item id list: items of a 16-bit size (counting itself) and their
// bytes, ended by a size of 0. The stand-in's lists of folders carry the
// folder's path as one item (simshell::FolderIdList).
typedef struct _SHITEMID {
    USHORT cb;
    BYTE abID[1];
} SHITEMID;
typedef struct _ITEMIDLIST {
    SHITEMID mkid;
} ITEMIDLIST, *LPITEMIDLIST;
typedef const ITEMIDLIST *LPCITEMIDLIST;
#define CSIDL_DESKTOPDIRECTORY 0x0010

struct IShellExtInit : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(LPCITEMIDLIST folder, IDataObject *data, HKEY programKey) = 0;

  protected:
    ~IShellExtInit() = default;
};

// Property-sheet extensions add pages through the host's callback.
struct _PSP;
typedef _PSP *HPROPSHEETPAGE;
typedef BOOL(CALLBACK *LPFNADDPROPSHEETPAGE)(HPROPSHEETPAGE page, LPARAM lParam);
struct IShellPropSheetExt : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM lParam) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReplacePage(UINT pageId, LPFNADDPROPSHEETPAGE replace, LPARAM lParam) = 0;

  protected:
    ~IShellPropSheetExt() = default;
};

// Context menus.
#define CMF_NORMAL 0x0
#define CMF_DEFAULTONLY 0x1
#define CMF_VERBSONLY 0x2
#define CMF_EXPLORE 0x4
#define GCS_VERBA 0x0
#define GCS_HELPTEXTA 0x1
#define GCS_VALIDATEA 0x2
#define GCS_VERBW 0x4
#define GCS_HELPTEXTW 0x5
typedef struct _CMINVOKECOMMANDINFO {
    DWORD cbSize;
    DWORD fMask;
    HWND hwnd;
    LPCSTR lpVerb; // a text verb, or a command offset in its low word
    LPCSTR lpParameters;
    LPCSTR lpDirectory;
    int nShow;
    DWORD dwHotKey;
    HANDLE hIcon;
} CMINVOKECOMMANDINFO, *LPCMINVOKECOMMANDINFO;
#if defined(__i386__)
static_assert(sizeof(CMINVOKECOMMANDINFO) == 36, "CMINVOKECOMMANDINFO layout");
#endif
struct IContextMenu : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId,
                                                        UINT flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE InvokeCommand(LPCMINVOKECOMMANDINFO info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCommandString(UINT_PTR command, UINT type, UINT *reserved, LPSTR name,
                                                        UINT size) = 0;

  protected:
    ~IContextMenu() = default;
};

typedef HRESULT(STDMETHODCALLTYPE *LPFNGETCLASSOBJECT)(REFCLSID clsid, REFIID riid, void **object);
typedef HRESULT(STDMETHODCALLTYPE *LPFNCANUNLOADNOW)(void);

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

extern "C" {
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal: the
// characters written with the terminator (39), or 0 when the buffer is short.
SHELLAPI int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int size);
// The identifier of its braced text (either case); E_INVALIDARG for
// anything else.
SHELLAPI HRESULT WINAPI CLSIDFromString(LPCOLESTR text, CLSID *clsid);
// Creates an object of an in-process server registered under
// HKEY_CLASSES_ROOT "CLSID\{...}\InprocServer32" (its default value, the
// library path): REGDB_E_CLASSNOTREG without the key, CO_E_DLLNOTFOUND
// when the library does not load or lacks DllGetClassObject. The library
// stays loaded until CoFreeUnusedLibraries finds DllCanUnloadNow S_OK.
SHELLAPI HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid,
                                         void **object);
SHELLAPI HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD context, void *reserved, REFIID riid,
                                         void **object);
SHELLAPI void WINAPI CoFreeUnusedLibraries(void);
// Frees a medium by its kind (GlobalFree of an HGLOBAL), or releases the
// object given for its release.
SHELLAPI void WINAPI ReleaseStgMedium(STGMEDIUM *medium);
// A process-wide format number (0xC000 up) for a name, the same for the
// same name without regard to case; 0 for an empty name.
SHELLAPI UINT WINAPI RegisterClipboardFormatA(LPCSTR name);
// The folder path of an item id list, within MAX_PATH; FALSE (with an
// empty path) for a list that is not one of a folder path.
SHELLAPI BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path);
// Removes a key with everything below it (a root key and its sub-key).
SHELLAPI LSTATUS WINAPI SHDeleteKeyA(HKEY root, LPCSTR subKey);
// FILE_ATTRIBUTE_DIRECTORY or _NORMAL of a sandbox path, else
// INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND.
SHELLAPI DWORD WINAPI GetFileAttributesA(LPCSTR path);
}
