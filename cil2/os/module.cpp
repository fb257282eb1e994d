// Whole-file readers for the program's and the system's directories, the
// running program's version and paths, and the search for a file on a path.
#include <cstring>
#include "os/os.h"
#include "windows.h"

namespace
{

constexpr uint32_t kModulePathRoom = 512; // characters, with the terminator
constexpr uint32_t kSystemPathRoom = 128;

uint32_t WideLength(const WCHAR *text)
{
    uint32_t n = 0;
    while (text[n])
        n++;
    return n;
}

// Both pointers may be null here, since argument checks call this before knowing which one is
// missing. Clearing the outputs means a caller that ignores the result finds null and 0 rather
// than stale values.
HRESULT Fail(void **data, uint32_t *size)
{
    if (data)
        *data = nullptr;
    if (size)
        *size = 0;
    return E_FAIL;
}

// Reads a whole file into a "DQx6" block.
HRESULT ReadWhole(const WCHAR *path, DWORD share, void **data, uint32_t *size)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return Fail(data, size);
    LARGE_INTEGER length;
    void *block = nullptr;
    DWORD read = 0;
    // The order matters, as each test guards the next. The limit of 4 GB keeps the casts to 32
    // bits exact, and osAllocMem refuses size 0, so an empty file ends as E_FAIL. A read that
    // returns fewer bytes than the file's length counts as a failure too.
    bool ok = GetFileSizeEx(h, &length) && length.QuadPart < 0x100000000ll &&
              osAllocMem(static_cast<uint32_t>(length.QuadPart), kTagFile, &block) == kOsOk &&
              ReadFile(h, block, static_cast<DWORD>(length.QuadPart), &read, nullptr) &&
              read == static_cast<DWORD>(length.QuadPart);
    // Closed before the outcome is looked at, so success and failure both release the handle.
    CloseHandle(h);
    if (!ok) {
        // The block is still null when the failure came before or in the allocation; osFreeMem
        // ignores null.
        osFreeMem(block);
        return Fail(data, size);
    }
    *data = block;
    *size = read;
    return S_OK;
}

// path = directory + (separator) + name, within 'room' characters.
bool JoinPath(WCHAR *path, uint32_t room, uint32_t dirLength, bool separator, const WCHAR *name)
{
    // The total leaves out the terminator, so it must stay below the room. With room 128, a
    // directory of 19 characters and a separator, a name of 107 gives 127 and fits, while 108
    // gives 128 and is refused. Nothing is written to the path on refusal.
    uint32_t nameLength = WideLength(name);
    uint32_t total = dirLength + (separator ? 1 : 0) + nameLength;
    if (total >= room)
        return false;
    if (separator)
        path[dirLength++] = u'\\';
    // The extra character copies the name's terminator, which ends the joined path.
    std::memcpy(path + dirLength, name, (nameLength + 1) * sizeof(WCHAR));
    return true;
}

HRESULT ReadFromSystemDirectory(const WCHAR *name, DWORD share, void **data, uint32_t *size)
{
    if (data == nullptr || size == nullptr || name == nullptr)
        return Fail(data, size);
    WCHAR path[kSystemPathRoom];
    // When the buffer is too small the call returns the size it needs instead of the length
    // written, so a result of 128 or more means there is no usable path.
    UINT dirLength = GetSystemDirectoryW(path, kSystemPathRoom);
    if (dirLength == 0 || dirLength >= kSystemPathRoom ||
        !JoinPath(path, kSystemPathRoom, dirLength, true, name))
        return Fail(data, size);
    return ReadWhole(path, share, data, size);
}

// The executable's full path; 0 on failure or when it does not fit.
uint32_t ModulePath(WCHAR *path)
{
    // A path that does not fit is cut and the buffer size returned, so a result equal to the room
    // is treated as failure.
    DWORD n = GetModuleFileNameW(nullptr, path, kModulePathRoom);
    return n == 0 || n >= kModulePathRoom ? 0 : n;
}

} // namespace

HRESULT osReadModuleFile(const WCHAR *name, void **data, uint32_t *size)
{
    if (data == nullptr || size == nullptr || name == nullptr)
        return Fail(data, size);
    WCHAR path[kModulePathRoom];
    uint32_t length = ModulePath(path);
    uint32_t dirLength = length;
    // Stops just behind the last backslash. For "C:\app\run.exe" the length is 14 and dirLength
    // becomes 7, which keeps "C:\app\". The backslash is already there, so JoinPath adds none and
    // writes the name over "run.exe".
    while (dirLength > 0 && path[dirLength - 1] != u'\\')
        dirLength--;
    if (length == 0 || dirLength == 0 || !JoinPath(path, kModulePathRoom, dirLength, false, name))
        return Fail(data, size);
    return ReadWhole(path, FILE_SHARE_READ, data, size);
}

HRESULT osReadSystemFile(const WCHAR *name, void **data, uint32_t *size)
{
    return ReadFromSystemDirectory(name, FILE_SHARE_READ, data, size);
}

HRESULT osReadSystemBlob(void **data, uint32_t *size)
{
    // Share mode 0 asks for sole use: the open fails while another handle has the file open for
    // reading or writing.
    return ReadFromSystemDirectory(u"QxvGPsh.hgp", 0, data, size);
}

namespace
{

// The two-call module record: directory and file name behind the record's
// own words. 0 length: the path did not fit.
HRESULT FillModuleRecord(OsModuleInfo *record, uint32_t *size, WCHAR *path, uint32_t length)
{
    // The callers also pass length 0 when size is null, so this test must come before *size is
    // read.
    if (length == 0)
        return E_FAIL;
    // Each call adds the room for the strings to whatever *size holds, so a filling call needs the
    // caller's own record size there again, not the total reported before. A record of 24 bytes
    // and a path of 14 characters give 24 + 28 + 4 = 56; the last 4 bytes are the two terminators.
    uint32_t recordSize = *size;
    if (record && recordSize < sizeof(OsModuleInfo))
        return E_FAIL; // the strings would overwrite the record's own words
    *size = recordSize + 2 * length + 4;
    if (record == nullptr)
        return S_OK;

    // Clears the raised size, strings included, so callerWords are lost as well and
    // productVersionLow starts at 0.
    std::memset(record, 0, *size);
    uint32_t dirLength = length;
    while (dirLength > 0 && path[dirLength - 1] != u'\\')
        dirLength--;
    // The strings start behind the caller's full record size, so a record longer than OsModuleInfo
    // keeps its extra fields apart from them. Both pointers lead into this same block and do not
    // follow it if its bytes are copied elsewhere.
    WCHAR *directory = reinterpret_cast<WCHAR *>(reinterpret_cast<uint8_t *>(record) + recordSize);
    std::memcpy(directory, path, dirLength * sizeof(WCHAR));
    directory[dirLength] = 0;
    WCHAR *fileName = directory + dirLength + 1;
    std::memcpy(fileName, path + dirLength, (length - dirLength) * sizeof(WCHAR));
    fileName[length - dirLength] = 0;
    record->directory = directory;
    record->fileName = fileName;
    return S_OK;
}

} // namespace

HRESULT osGetModuleName(uint32_t *size, OsModuleInfo *record)
{
    WCHAR path[kModulePathRoom];
    return FillModuleRecord(record, size, path, size ? ModulePath(path) : 0);
}

// S_OK only says that the search ran; whether the file is there is in *found.
HRESULT osFileExists(const WCHAR *path, uint32_t *found)
{
    return osFindFileOnPath(path, found);
}

HRESULT osGetModuleVersion(OsModuleInfo *record, uint32_t ignored, uint32_t *size)
{
    WCHAR path[kModulePathRoom];
    const uint32_t length = size ? ModulePath(path) : 0;
    const HRESULT filled = FillModuleRecord(record, size, path, length);
    // A call that only asks for the size ends here, before any version data is loaded.
    if (FAILED(filled) || record == nullptr)
        return filled;

    // A program without a version block keeps 0 there; that is no failure.
    DWORD handle = 0;
    DWORD infoSize = GetFileVersionInfoSizeW(path, &handle);
    void *info = nullptr;
    if (infoSize && osAllocMem(infoSize, kTagFile, &info) == kOsOk) {
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT fixedSize = 0;
        if (GetFileVersionInfoW(path, handle, infoSize, info) &&
            VerQueryValueW(info, u"\\", reinterpret_cast<void **>(&fixed), &fixedSize) && fixed &&
            fixedSize >= sizeof(VS_FIXEDFILEINFO))
            record->productVersionLow = fixed->dwProductVersionLS;
        osFreeMem(info);
    }
    return S_OK;
}

HRESULT osFindFileOnPath(const WCHAR *path, uint32_t *found)
{
    // Cleared first, so each E_FAIL below also leaves "not found" behind.
    if (found)
        *found = 0;
    if (path == nullptr || found == nullptr)
        return E_FAIL;
    uint32_t length = WideLength(path);
    void *copy = nullptr;
    void *result = nullptr;
    // The path is copied because it is cut in two below and the caller's text is const. If the
    // second allocation fails, only the copy needs freeing.
    if (osAllocMem((length + 1) * sizeof(WCHAR), kTagFile, &copy) != kOsOk ||
        osAllocMem(MAX_PATH * sizeof(WCHAR), kTagFile, &result) != kOsOk) {
        osFreeMem(copy);
        return E_FAIL;
    }
    WCHAR *dir = static_cast<WCHAR *>(copy);
    std::memcpy(dir, path, (length + 1) * sizeof(WCHAR));
    uint32_t cut = length;
    while (cut > 0 && dir[cut - 1] != u'\\')
        cut--;
    const WCHAR *name = dir + cut;
    // Without a backslash in the path this stays null, and SearchPathW then goes through the
    // system's own search order. A path that ends in a backslash has an empty name, which skips
    // the search and reports 0 with S_OK.
    const WCHAR *searchDir = nullptr;
    if (cut > 0) {
        dir[cut - 1] = 0; // the directory without its trailing backslash
        searchDir = dir;
    }
    *found = *name && SearchPathW(searchDir, name, nullptr, MAX_PATH, static_cast<WCHAR *>(result), nullptr)
                 ? 1
                 : 0;
    osFreeMem(result);
    osFreeMem(copy);
    return S_OK;
}
