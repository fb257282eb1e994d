// In-process COM: identifiers and their text, servers found under
// HKEY_CLASSES_ROOT "CLSID\{...}\InprocServer32" and held until their
// DllCanUnloadNow lets them go; storage media, clipboard format names, item
// id lists of folders, SHDeleteKeyA and GetFileAttributesA over the sandbox.
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/stat.h>

#include "shlobj.h"
#include "sim/registry_hive.h"
#include "sim/sandbox.h"
#include "sim/shell_ext_sim.h"
#include "sim/win32_sim.h"

extern "C" {
// Servers compare a requested interface with their own copy of these identifiers, so the values
// are a binary contract and must stay as they are.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IShellPropSheetExt = {0x000214E9, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}

namespace
{

// One lock guards both maps. It is held while a server's DllGetClassObject or DllCanUnloadNow
// runs, so the same thread can come back in through another call here without blocking itself.
struct ComState {
    std::recursive_mutex lock; // a server's entry may create further objects
    std::map<std::string, HMODULE> servers; // lower-cased library path -> module
    std::map<std::string, UINT> formats;    // lower-cased name -> number
};

// Made on first use and never deleted, so calls that come late in process exit still find a valid
// lock and maps.
ComState &Com()
{
    static ComState *state = new ComState;
    return *state;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through, so names that differ
// in the case of a non-ASCII letter stay distinct.
std::string LowerText(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

int HexDigit(WCHAR c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The braced text of an identifier, narrow.
std::string GuidText(const GUID &g)
{
    // The text has 38 characters, so 39 bytes with the NUL fit in 40.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// The library registered for a class, or empty.
std::string ServerPath(const GUID &clsid)
{
    // HKEY_CLASSES_ROOT is looked up in its machine-wide branch, Software\Classes. A failed read
    // gives an empty path, which CoGetClassObject reports as a class that is not registered.
    const std::string key =
        sim::reg::Join(std::string(sim::reg::kMachine) + "\\Software\\Classes\\CLSID", GuidText(clsid) + "\\InprocServer32");
    std::string path;
    if (!sim::reg::ReadString(key, "", &path))
        return std::string();
    return path;
}

} // namespace

extern "C" {

SHELLAPI int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int size)
{
    // Returns the count of characters with the NUL, 39, or 0 with nothing written when the buffer
    // is null or smaller than that.
    const std::string narrow = GuidText(guid);
    if (!text || size < int(narrow.size() + 1))
        return 0;
    for (size_t i = 0; i <= narrow.size(); i++)
        text[i] = WCHAR(static_cast<unsigned char>(narrow.c_str()[i]));
    return int(narrow.size() + 1);
}

SHELLAPI HRESULT WINAPI CLSIDFromString(LPCOLESTR text, CLSID *clsid)
{
    if (!text || !clsid)
        return E_INVALIDARG;
    // {8-4-4-4-12}: the positions of the dashes and the closing brace.
    static const int kLength = 38;
    // Finds a short string before the fixed positions are read, so text[38], the expected NUL, is
    // reached only when the 38 characters before it exist.
    for (int i = 0; i < kLength; i++)
        if (text[i] == 0)
            return E_INVALIDARG;
    if (text[0] != '{' || text[37] != '}' || text[38] != 0 || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return E_INVALIDARG;
    uint8_t bytes[16];
    int n = 0;
    for (int i = 1; i < 37; i++) {
        if (i == 9 || i == 14 || i == 19 || i == 24)
            continue;
        // Takes two digits per round; the extra i++ below steps over the second. Each group has an
        // even number of digits, so a pair never straddles a dash: the first group is read at 1,
        // 3, 5 and 7, and i then lands on the dash at 9.
        const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return E_INVALIDARG;
        bytes[n++] = uint8_t(high * 16 + low);
        i++;
    }
    // The first three fields are written with their high byte first, so 000214E8 gives bytes 00 02
    // 14 E8 and Data1 = 0x000214E8. The output is filled only once the whole text has parsed, so a
    // refused string leaves it unchanged.
    clsid->Data1 = (ULONG(bytes[0]) << 24) | (ULONG(bytes[1]) << 16) | (ULONG(bytes[2]) << 8) | bytes[3];
    clsid->Data2 = USHORT((bytes[4] << 8) | bytes[5]);
    clsid->Data3 = USHORT((bytes[6] << 8) | bytes[7]);
    std::memcpy(clsid->Data4, bytes + 8, 8);
    return S_OK;
}

SHELLAPI HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD context, void *, REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!(context & CLSCTX_INPROC_SERVER))
        return REGDB_E_CLASSNOTREG;
    const std::string path = ServerPath(clsid);
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    // The lock covers lookup, load and the call into the server, so CoFreeUnusedLibraries on
    // another thread cannot unload the module in between.
    ComState &s = Com();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    HMODULE module;
    auto it = s.servers.find(LowerText(path));
    if (it != s.servers.end()) {
        module = it->second;
    } else {
        // Loaded only when the path is not yet in the map, so one entry stands for one load and is
        // matched by one FreeLibrary. Paths that differ only in ASCII case share an entry.
        module = LoadLibraryA(path.c_str());
        if (!module)
            return CO_E_DLLNOTFOUND;
        s.servers[LowerText(path)] = module;
    }
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void *>(GetProcAddress(module, "DllGetClassObject")));
    if (!get)
        return CO_E_DLLNOTFOUND;
    return get(clsid, riid, object);
}

SHELLAPI HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown *outer, DWORD context, REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    void *factoryObject = nullptr;
    const HRESULT found = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, &factoryObject);
    if (FAILED(found))
        return found;
    // A server may report success and still hand back no factory; this turns that into an error
    // before the pointer is used.
    if (!factoryObject)
        return E_NOINTERFACE;
    auto *factory = static_cast<IClassFactory *>(factoryObject);
    const HRESULT made = factory->CreateInstance(outer, riid, object);
    // The factory is needed for this one creation only and is released whether or not it
    // succeeded.
    factory->Release();
    return made;
}

SHELLAPI void WINAPI CoFreeUnusedLibraries(void)
{
    ComState &s = Com();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    for (auto it = s.servers.begin(); it != s.servers.end();) {
        auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(
            reinterpret_cast<void *>(GetProcAddress(it->second, "DllCanUnloadNow")));
        // A server without DllCanUnloadNow, or one that answers anything but S_OK, stays loaded.
        // The erase returns the next iterator, so the loop steps forward itself only when it keeps
        // an entry.
        if (canUnload && canUnload() == S_OK) {
            FreeLibrary(it->second);
            it = s.servers.erase(it);
        } else {
            ++it;
        }
    }
}

SHELLAPI void WINAPI ReleaseStgMedium(STGMEDIUM *medium)
{
    if (!medium)
        return;
    // An owner in pUnkForRelease takes precedence and the memory is left to it; otherwise a global
    // memory block is freed here. Clearing the fields afterwards makes a second call on the same
    // medium do nothing.
    if (medium->pUnkForRelease) {
        medium->pUnkForRelease->Release();
    } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal) {
        GlobalFree(medium->hGlobal);
    }
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

SHELLAPI UINT WINAPI RegisterClipboardFormatA(LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    ComState &s = Com();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    // The number is worked out from the current size but used only if the name is new: the first
    // name gets 0xC000, the second 0xC001, and a repeated one in any ASCII case keeps its own.
    // Entries are not removed singly, so a number is not given out twice between resets.
    auto [it, added] = s.formats.emplace(LowerText(name), UINT(0xC000 + s.formats.size()));
    return it->second;
}

SHELLAPI BOOL WINAPI SHGetPathFromIDListA(LPCITEMIDLIST list, LPSTR path)
{
    if (!path)
        return FALSE;
    path[0] = 0;
    if (!list)
        return FALSE;
    // One item of the path's bytes with their zero, then the ending size 0.
    const auto *bytes = reinterpret_cast<const uint8_t *>(list);
    const uint16_t size = uint16_t(bytes[0] | (bytes[1] << 8));
    // The smallest item has two size bytes, one character and a zero. The upper bound keeps the
    // text with its zero within the MAX_PATH characters the caller's buffer must have.
    if (size < 4 || size - 2 > MAX_PATH)
        return FALSE;
    const char *text = reinterpret_cast<const char *>(bytes + 2);
    // The first zero must be the item's last byte: for size 11 the text has to be 8 characters
    // long, so an embedded or a missing zero is refused.
    const size_t length = strnlen(text, size - 2);
    if (length == 0 || length != size_t(size - 3))
        return FALSE;
    if (bytes[size] != 0 || bytes[size + 1] != 0)
        return FALSE;
    std::memcpy(path, text, length + 1);
    return TRUE;
}

SHELLAPI LSTATUS WINAPI SHDeleteKeyA(HKEY root, LPCSTR subKey)
{
    std::string path;
    if (!simwin32::RegistryKeyPath(root, &path))
        return ERROR_INVALID_HANDLE;
    // An empty subkey is refused, so a call cannot delete the root key itself.
    if (!subKey || !*subKey)
        return ERROR_INVALID_PARAMETER;
    path = sim::reg::Join(path, subKey);
    if (!sim::reg::KeyExists(path))
        return ERROR_FILE_NOT_FOUND;
    return sim::reg::DeleteKey(path) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

SHELLAPI DWORD WINAPI GetFileAttributesA(LPCSTR path)
{
    // The path is mapped into the sandbox before the host is asked. Any failure of stat is
    // reported as a file not found.
    struct stat st;
    if (!path || !*path || ::stat(sim::sandbox::HostPath(path).c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

} // extern "C"

namespace simshell
{

uint32_t ComServerCount()
{
    std::lock_guard<std::recursive_mutex> guard(Com().lock);
    return uint32_t(Com().servers.size());
}

std::vector<uint8_t> FolderIdList(const std::string &path)
{
    // The item: its size, the path and its zero; then the ending size 0.
    const size_t size = path.size() + 3;
    std::vector<uint8_t> list(size + 2, 0);
    list[0] = uint8_t(size);
    list[1] = uint8_t(size >> 8);
    std::memcpy(list.data() + 2, path.data(), path.size());
    return list;
}

TextDataObject::TextDataObject() = default;

void TextDataObject::Offer(const std::string &format, const std::u16string &text)
{
    // The terminating zero is part of the data, so two characters take (2 + 1) * 2 = 6 bytes.
    std::vector<uint8_t> bytes((text.size() + 1) * sizeof(char16_t));
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    formats_.emplace_back(RegisterClipboardFormatA(format.c_str()), std::move(bytes));
}

// The first match wins, so a second Offer of the same format does not replace the earlier text.
// The pointer is good only until the next Offer, which may move the entries.
const std::vector<uint8_t> *TextDataObject::Find(UINT format) const
{
    for (const auto &entry : formats_)
        if (entry.first == format)
            return &entry.second;
    return nullptr;
}

HRESULT TextDataObject::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
        *object = static_cast<IDataObject *>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG TextDataObject::AddRef()
{
    return ++references_;
}

ULONG TextDataObject::Release()
{
    // The creator keeps the object; a release below its own reference is a
    // fault of the taker, which the count shows.
    return --references_;
}

HRESULT TextDataObject::GetData(FORMATETC *format, STGMEDIUM *medium)
{
    // Counts each request, including those refused below.
    gets++;
    if (!format || !medium)
        return E_INVALIDARG;
    const std::vector<uint8_t> *bytes = Find(format->cfFormat);
    if (!bytes || !(format->tymed & TYMED_HGLOBAL))
        return DV_E_FORMATETC;
    // The caller gets its own copy. With pUnkForRelease null, ReleaseStgMedium frees it, so the
    // taker owns the block.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes->size());
    if (!memory)
        return E_OUTOFMEMORY;
    std::memcpy(GlobalLock(memory), bytes->data(), bytes->size());
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
}

HRESULT TextDataObject::GetDataHere(FORMATETC *, STGMEDIUM *)
{
    return E_NOTIMPL;
}

HRESULT TextDataObject::QueryGetData(FORMATETC *format)
{
    // Looks at the format alone; the medium bits are checked in GetData.
    return format && Find(format->cfFormat) ? S_OK : DV_E_FORMATETC;
}

HRESULT TextDataObject::GetCanonicalFormatEtc(FORMATETC *, FORMATETC *)
{
    return E_NOTIMPL;
}

HRESULT TextDataObject::SetData(FORMATETC *, STGMEDIUM *, BOOL)
{
    return E_NOTIMPL;
}

HRESULT TextDataObject::EnumFormatEtc(DWORD, void **)
{
    return E_NOTIMPL;
}

HRESULT TextDataObject::DAdvise(FORMATETC *, DWORD, void *, DWORD *)
{
    return E_NOTIMPL;
}

HRESULT TextDataObject::DUnadvise(DWORD)
{
    return E_NOTIMPL;
}

HRESULT TextDataObject::EnumDAdvise(void **)
{
    return E_NOTIMPL;
}

} // namespace simshell

namespace simshell::detail
{

// Frees the servers without asking DllCanUnloadNow, so objects they made must be gone by now.
// Clipboard format numbers start again at 0xC000, and numbers taken before the reset no longer
// hold.
void ResetCom()
{
    ComState &s = Com();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    for (auto &entry : s.servers)
        FreeLibrary(entry.second);
    s.servers.clear();
    s.formats.clear();
}

} // namespace simshell::detail
