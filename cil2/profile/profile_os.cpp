// Profile files through the common layer's OS services.
#include "profile/profile_os.h"
#include "os/os.h"

// Process-wide: set by the front end's device creation when a chip
// simulator answers the adapter query instead of hardware; the device's
// profile loading (from the executable's directory then), the option
// defaults and the command paths read it.
uint32_t cilSimulatorMode;

const WCHAR kProfAppDatabaseName[] = u"QxApp.cfg";
const WCHAR kProfDeviceDatabaseName[] = u"QxDApp.cfg";
const WCHAR kProfUserFileName[] = u"QxUserApp.cfg";
const WCHAR kProfKeyOptionName[] = u"QxGSZ_AppProfileKey";

namespace
{

// A zero-byte request is raised to one byte, so a null result tells the caller of a failed
// allocation and never of an empty request.
void *Allocate(void *, uint32_t size)
{
    void *block = nullptr;
    if (osAllocMem(size == 0 ? 1 : size, kTagFile, &block) != kOsOk)
        return nullptr;
    return block;
}

void Release(void *, void *block)
{
    osFreeMem(block);
}

HRESULT ModuleVersion(void *, void *record, uint32_t *size)
{
    // The OpenGL build records no file version.
    if (osProfileKind() == kOsProfileOpenGL)
        return osGetModuleName(size, static_cast<OsModuleInfo *>(record));
    return osGetModuleVersion(static_cast<OsModuleInfo *>(record), 0, size);
}

HRESULT FindFile(void *, const WCHAR *path, uint32_t *found)
{
    return osFindFileOnPath(path, found);
}

// The members are filled by position, so this order has to match the declaration of
// CilProfileServices. The first member is null because the four functions ignore their first
// argument.
const CilProfileServices kOsServices = {nullptr, Allocate, Release, ModuleVersion, FindFile};

} // namespace

const CilProfileServices *profOsServices()
{
    return &kOsServices;
}

HRESULT profReadKey(__CilDevice *device, CilProfileKeySchedule *schedule)
{
    // Zero-filling lets position 64, the one just after the 64 digits, be tested even when the
    // option read back is shorter. A backslash or a terminator there is accepted; any other
    // character means the text is too long, and the key is refused without being expanded.
    char text[kOsStringOptionLength] = {};
    if (osReadOption(device, 0, kProfKeyOptionName, text) != kOsOk)
        return E_FAIL;
    // String options read back ending in a backslash.
    const bool sound = (text[64] == '\\' || text[64] == 0) && profExpandKeyText(text, schedule);
    // The verdict is kept in a local so that the key text can be wiped from the stack before the
    // return, whether or not it expanded.
    profWipe(text, sizeof(text));
    return sound ? S_OK : E_FAIL;
}

// The key is read first, so without one no file is opened. After that the steps nest and hr stays
// E_FAIL until the last succeeds, which lets all later outcomes share the wipe and the release at
// the end.
HRESULT profLoadDatabase(__CilDevice *device, const WCHAR *fileName, uint32_t fromModuleDirectory,
                         __CilProfileDb **db)
{
    *db = nullptr;
    CilProfileKeySchedule key;
    if (FAILED(profReadKey(device, &key)))
        return E_FAIL;
    void *image = nullptr;
    uint32_t length = 0;
    const HRESULT read = fromModuleDirectory ? osReadModuleFile(fileName, &image, &length)
                                             : osReadSystemFile(fileName, &image, &length);
    HRESULT hr = E_FAIL;
    if (SUCCEEDED(read) && SUCCEEDED(profDecryptAndCheck(image, length, &key))) {
        // The image was deciphered in place, so the parser now reads plain bytes. This first call,
        // with a null block, only measures; 0 means the image was rejected, and nothing is
        // allocated.
        const uint32_t size = profParse(nullptr, image, length, &kOsServices);
        void *block = nullptr;
        if (size != 0 && osAllocMem(size, kTagGeneral, &block) == kOsOk) {
            // A half-filled table (duplicate application identity, no
            // memory) is discarded whole.
            if (profParse(static_cast<__CilProfileDb *>(block), image, length, &kOsServices) == size) {
                *db = static_cast<__CilProfileDb *>(block);
                hr = S_OK;
            } else {
                osFreeMem(block);
            }
        }
    }
    profWipe(&key, sizeof(key));
    // The parsed block has its own room for strings and data blocks, so the file image isn't
    // needed once parsing is over.
    osFreeMem(image);
    return hr;
}

HRESULT profCreateRecord(const __CilProfileDb *db, __CilAppProfile **record)
{
    *record = nullptr;
    // An empty database stands in for a null one, so the measuring and filling below need no
    // separate path.
    const __CilProfileDb none = {0, 0, 0, nullptr};
    if (db == nullptr)
        db = &none;
    const uint32_t size = profAppEntrySize(db, &kOsServices);
    void *block = nullptr;
    if (size == 0 || osAllocMem(size, kTagGeneral, &block) != kOsOk)
        return E_FAIL;
    if (FAILED(profApply(db, static_cast<__CilAppProfile *>(block), size, &kOsServices))) {
        osFreeMem(block);
        return E_FAIL;
    }
    *record = static_cast<__CilAppProfile *>(block);
    return S_OK;
}

// The outputs are set only after the check has passed. A caller may therefore ignore the result
// and test the pointer: null with length 0 means no usable user file.
HRESULT profLoadUserFile(uint8_t **image, uint32_t *length)
{
    void *data = nullptr;
    uint32_t size = 0;
    *image = nullptr;
    *length = 0;
    if (FAILED(osReadSystemFile(kProfUserFileName, &data, &size)))
        return E_FAIL;
    if (FAILED(profCheckUserFile(size, static_cast<uint8_t *>(data), kProfUserFileKind))) {
        osFreeMem(data);
        return E_FAIL;
    }
    *image = static_cast<uint8_t *>(data);
    *length = size;
    return S_OK;
}

HRESULT profReadAdapterSettings(const __CilProfileDb *db, const __CilAppProfile *record, uint32_t values[8])
{
    for (uint32_t i = 0; i < kProfSettingCount; i++)
        values[i] = 0;
    uint8_t *userFile = nullptr;
    uint32_t userLength = 0;
    // The result is ignored on purpose: without a user file the pointer stays null, and the merge
    // works from the database alone.
    profLoadUserFile(&userFile, &userLength);
    __CilMergeRequest request = {&kProfAdapterSettings, db, userFile, userLength, 0, &kOsServices};
    HRESULT hr = E_FAIL;
    const uint32_t size = profMerge(nullptr, &request);
    void *block = nullptr;
    if (size != 0 && osAllocMem(size, kTagGeneral, &block) == kOsOk) {
        __CilProfileTable *table = static_cast<__CilProfileTable *>(block);
        if (profMerge(table, &request) == size) {
            // The look-up writes to a local array, so a failure part of the way through cannot
            // disturb the zeros already in values.
            uint32_t found[kProfSettingCount];
            hr = profGetAdapterSettings(record, found, table);
            if (SUCCEEDED(hr))
                for (uint32_t i = 0; i < kProfSettingCount; i++)
                    values[i] = found[i];
        }
        osFreeMem(block);
    }
    osFreeMem(userFile);
    return hr;
}
