// The driver's application-profile store: one merged profile table for the
// whole driver, built on first use from the database "QxApp.cfg" and the
// user file "QxUserApp.cfg" with the user-mode drivers' own parser, check
// and merge, served to a settings utility through the profile sub-codes of
// utility function 0x303D, and written back to "QxUserApp.cfg" whenever a
// request changed it, so the user-mode drivers see the change at their next
// adapter open.
//
// Any process on the desktop may send these requests. What keeps that safe:
// every size is tested before a word is read or answered, the strings must
// end inside their fields, user applications are capped, the files have
// fixed names in the system directory, and one driver-wide mutex runs every
// request, save included, to its end before the next.
#include "control/control_core.h"
#include "control/escape_handlers.h"
#include "control/system_files.h"
#include "control/user_buffers.h"
#include "profile/profile_table.h"

#include <cstring>

namespace
{

constexpr ULONG kSpareBytes = 3072;
// Bounds the paged pool that repeated additions can claim.
constexpr ULONG kMaxUserApps = 256;
constexpr ULONG kFirstUserId = 0x80000000;
constexpr ULONG kNameChars = 256, kPathChars = 1024;     // the fields of an addition
constexpr ULONG kAddNameOffset = 4, kAddPathOffset = 516; // input bytes
constexpr ULONG kAddInputBytes = kAddPathOffset + kPathChars * sizeof(WCHAR);
constexpr ULONG kNameSlotBytes = 2560, kSlotPathOffset = 512;
constexpr ULONG kValueLimit = 31; // answered values below it are settings
constexpr ULONG kStringTooLong = 111;
constexpr WCHAR kDatabaseName[] = u"QxApp.cfg";
constexpr WCHAR kUserFileName[] = u"QxUserApp.cfg";
// Where a save writes before it replaces the user file; as long as its name.
constexpr WCHAR kUserTempName[] = u"QxUserApp.new";
static_assert(sizeof kUserTempName == sizeof kUserFileName);
constexpr WCHAR kKeyOption[] = u"QxGSZ_AppProfileKey";

// The values a user may choose for each built-in setting (0: not set).
struct SettingChoices {
    ULONG Id;
    ULONG Count;
    ULONG Values[7];
};
const SettingChoices kChoices[] = {
    {0, 4, {0, 1, 3, 2}},    {1, 4, {0, 1, 3, 2}}, {2, 4, {0, 1, 3, 5}},
    {3, 7, {0, 1, 3, 4, 5, 6, 7}}, {7, 3, {0, 3, 2}}, {10, 3, {0, 3, 2}},
    {11, 3, {0, 3, 2}},      {13, 6, {0, 3, 9, 10, 11, 12}},
};

const SettingChoices *FindChoices(ULONG id)
{
    for (const SettingChoices &c : kChoices)
        if (c.Id == id)
            return &c;
    return nullptr;
}

// The store and its lock. The mutex is made once, by whichever request or
// stop comes first.
KMUTEX StoreLock;
volatile LONG StoreLockState; // 0 none, 1 being made, 2 ready
__CilProfileTable *Store;

VOID EnsureStoreLock()
{
    if (InterlockedCompareExchange(&StoreLockState, 1, 0) == 0) {
        KeInitializeMutex(&StoreLock, 0);
        InterlockedExchange(&StoreLockState, 2);
    }
    while (StoreLockState != 2)
        QxgmSpin(1);
}

VOID LockStore()
{
    EnsureStoreLock();
    KeWaitForSingleObject(&StoreLock, Executive, KernelMode, FALSE, nullptr);
}

VOID UnlockStore()
{
    KeReleaseMutex(&StoreLock, FALSE);
}

// The profile code's services over paged pool. The kernel never matches an
// executable: module information is not to be had and no file is found, so
// no condition ever holds.
void *PoolAllocate(void *, uint32_t size)
{
    void *block = QxgmAllocatePool(1, size ? size : 1, QXGM_POOL_TAG);
    if (block)
        std::memset(block, 0, size ? size : 1);
    return block;
}
void PoolRelease(void *, void *block)
{
    if (block)
        QxgmFreePool(block);
}
HRESULT NoModule(void *, void *, uint32_t *)
{
    return E_FAIL;
}
HRESULT NoFile(void *, const WCHAR *, uint32_t *found)
{
    *found = 0;
    return S_OK;
}
const CilProfileServices kServices = {nullptr, PoolAllocate, PoolRelease, NoModule, NoFile};

// The key option of the requesting adapter: 64 hexadecimal digits and the
// terminator, as the user-mode drivers read it.
bool ReadKey(QxgmAdapter *adapter, CilProfileKeySchedule *schedule)
{
    WCHAR text[65];
    std::memset(text, 0, sizeof text);
    bool sound = QxgmGetRegistryParameter(adapter, kKeyOption, FALSE, QxgmRegistryCopyCallback, text,
                                          sizeof text) == 0 &&
                 text[64] == 0;
    char digits[64];
    for (ULONG i = 0; i < 64; i++)
        digits[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : 0;
    sound = sound && profExpandKeyText(digits, schedule);
    profWipe(text, sizeof text);
    profWipe(digits, sizeof digits);
    return sound;
}

// Reads, deciphers, checks and parses the database; null on any failure.
__CilProfileDb *LoadDatabase(QxgmAdapter *adapter)
{
    CilProfileKeySchedule key;
    if (!ReadKey(adapter, &key))
        return nullptr;
    PVOID image = nullptr;
    ULONG length = 0;
    __CilProfileDb *db = nullptr;
    if (NT_SUCCESS(QxgmReadSystemFile(kDatabaseName, &image, &length)) &&
        SUCCEEDED(profDecryptAndCheck(image, length, &key))) {
        const uint32_t size = profParse(nullptr, image, length, &kServices);
        db = size ? static_cast<__CilProfileDb *>(PoolAllocate(nullptr, size)) : nullptr;
        // A fill that reports another size leaves a block to discard.
        if (db && profParse(db, image, length, &kServices) != size) {
            QxgmFreePool(db);
            db = nullptr;
        }
    }
    profWipe(&key, sizeof key);
    if (image)
        QxgmFreePool(image);
    return db;
}

// Builds the store; false (and no store) on any failure.
bool BuildStore(QxgmAdapter *adapter)
{
    __CilProfileDb *db = LoadDatabase(adapter);
    if (!db)
        return false;
    PVOID user = nullptr;
    ULONG userLength = 0;
    // A user file that cannot be read or fails its check is no user file.
    if (NT_SUCCESS(QxgmReadSystemFile(kUserFileName, &user, &userLength)) &&
        FAILED(profCheckUserFile(userLength, static_cast<uint8_t *>(user), kProfUserFileKind))) {
        QxgmFreePool(user);
        user = nullptr;
        userLength = 0;
    }
    const __CilMergeRequest request = {&kProfAdapterSettings, db,          static_cast<uint8_t *>(user),
                                       userLength,            kSpareBytes, &kServices};
    const uint32_t size = profMerge(nullptr, &request);
    auto *table = size ? static_cast<__CilProfileTable *>(PoolAllocate(nullptr, size)) : nullptr;
    if (table && profMerge(table, &request) != size) {
        QxgmFreePool(table);
        table = nullptr;
    }
    QxgmFreePool(db);
    if (user)
        QxgmFreePool(user);
    Store = table;
    return table != nullptr;
}

// Copies the store into a compact block with a fresh spare area; false (the
// store unchanged) when there is no memory for it.
bool RelayoutStore()
{
    const uint32_t size = profRelayout(nullptr, Store, kSpareBytes);
    auto *table = size ? static_cast<__CilProfileTable *>(PoolAllocate(nullptr, size)) : nullptr;
    if (!table)
        return false;
    if (profRelayout(table, Store, kSpareBytes) != size) {
        QxgmFreePool(table);
        return false;
    }
    QxgmFreePool(Store);
    Store = table;
    return true;
}

// Writes the user file when the store was changed, through a temporary file
// renamed over it, so a failed save leaves the previous file whole for the
// user-mode readers; the flag stays set then, and the next request tries
// again.
VOID SaveStore()
{
    if (!Store || !Store->modified)
        return;
    const uint32_t size = profWriteUserFile(nullptr, Store);
    auto *image = size ? static_cast<uint8_t *>(PoolAllocate(nullptr, size)) : nullptr;
    if (!image)
        return;
    if (profWriteUserFile(image, Store) == size &&
        NT_SUCCESS(QxgmReplaceSystemFile(image, kUserFileName, kUserTempName, size)))
        Store->modified = 0;
    QxgmFreePool(image);
}

// Room in the spare area, its used count first rounded up to a multiple of 4.
bool SpareRoom(ULONG bytes)
{
    Store->spareUsed = (Store->spareUsed + 3) & ~3u;
    return Store->spareUsed <= Store->spareSize && Store->spareSize - Store->spareUsed >= bytes;
}

PVOID TakeSpare(ULONG bytes)
{
    Store->spareUsed = (Store->spareUsed + 3) & ~3u;
    PVOID p = Store->spare + Store->spareUsed;
    Store->spareUsed += bytes;
    return p;
}

bool IsUserId(ULONG id)
{
    return static_cast<LONG>(id) < 0;
}

__CilUserApp *FindUser(ULONG id)
{
    for (ULONG i = 0; i < Store->userAppCount; i++)
        if (Store->userApps[i]->id == id)
            return Store->userApps[i];
    return nullptr;
}

__CilDbApp *FindDb(ULONG id)
{
    for (ULONG i = 0; i < Store->dbAppCount; i++)
        if (Store->dbApps[i]->id == id)
            return Store->dbApps[i];
    return nullptr;
}

// Position of a built-in setting in the value arrays, or -1.
LONG SettingPosition(ULONG settingId)
{
    for (ULONG i = 0; i < Store->builtinCount && i < Store->settingCount; i++)
        if (Store->settingIds[i] == settingId)
            return static_cast<LONG>(i);
    return -1;
}

ULONG CharsOf(const WCHAR *s)
{
    ULONG n = 0;
    while (s && s[n])
        n++;
    return n;
}

NTSTATUS QxgmProfileAddUser(const WCHAR *name, ULONG nameChars, const WCHAR *path, ULONG pathChars, ULONG *id)
{
    const ULONG m = Store->settingCount;
    const ULONG strings = (nameChars + 1 + pathChars + 1) * sizeof(WCHAR);
    if (!SpareRoom(4 * (Store->userAppCount + m) + strings + 24))
        return E_OUTOFMEMORY;
    ULONG fresh = kFirstUserId;
    while (FindUser(fresh))
        fresh++;
    auto **list = static_cast<__CilUserApp **>(TakeSpare(4 * (Store->userAppCount + 1)));
    for (ULONG i = 0; i < Store->userAppCount; i++)
        list[i] = Store->userApps[i];
    auto *app = static_cast<__CilUserApp *>(TakeSpare(sizeof(__CilUserApp)));
    auto *values = static_cast<uint32_t *>(TakeSpare(4 * m));
    for (ULONG i = 0; i < m; i++)
        values[i] = 0;
    auto *nameCopy = static_cast<WCHAR *>(TakeSpare((nameChars + 1) * sizeof(WCHAR)));
    std::memcpy(nameCopy, name, nameChars * sizeof(WCHAR));
    nameCopy[nameChars] = 0;
    auto *pathCopy = static_cast<WCHAR *>(TakeSpare((pathChars + 1) * sizeof(WCHAR)));
    std::memcpy(pathCopy, path, pathChars * sizeof(WCHAR));
    pathCopy[pathChars] = 0;
    *app = {fresh, nameCopy, pathCopy, values};
    list[Store->userAppCount] = app;
    Store->userApps = list;
    Store->userAppCount++;
    Store->modified = 1;
    *id = fresh;
    return S_OK;
}

NTSTATUS QxgmProfileRemoveUser(ULONG id)
{
    for (ULONG i = 0; i < Store->userAppCount; i++) {
        if (Store->userApps[i]->id != id)
            continue;
        for (ULONG j = i + 1; j < Store->userAppCount; j++)
            Store->userApps[j - 1] = Store->userApps[j];
        Store->userAppCount--;
        Store->modified = 1;
        return S_OK;
    }
    return E_INVALIDARG;
}

// The database record's defaults (a user application counts as the global
// record); 0xFFFFFFFF for a setting that is not built in.
HRESULT QxgmProfileGetDefault(ULONG appId, ULONG settingId, ULONG *value)
{
    *value = kProfSettingNotFound;
    const __CilDbApp *app = FindDb(IsUserId(appId) ? 0 : appId);
    if (!app)
        return E_INVALIDARG;
    const LONG at = SettingPosition(settingId);
    if (at >= 0)
        *value = app->defaultValues[at];
    return S_OK;
}

HRESULT QxgmProfileGetValue(ULONG appId, ULONG settingId, ULONG *value)
{
    __CilSettingQuery query = {appId, settingId, kProfSettingNotFound};
    const HRESULT hr = profFindSetting(Store, &query);
    *value = SUCCEEDED(hr) ? query.value : kProfSettingNotFound;
    return hr;
}

HRESULT QxgmProfileSetValue(ULONG appId, ULONG settingId, ULONG value)
{
    uint32_t *values = nullptr;
    __CilDbApp *db = nullptr;
    if (IsUserId(appId)) {
        __CilUserApp *user = FindUser(appId);
        if (!user)
            return E_INVALIDARG;
        values = user->values;
    } else {
        db = FindDb(appId);
        if (!db)
            return E_INVALIDARG;
        values = db->overrideValues ? db->overrideValues : db->defaultValues;
    }
    const LONG at = SettingPosition(settingId);
    // A setting that is not built in has no place to hold a value.
    if (at < 0)
        return E_INVALIDARG;
    if (values[at] == value)
        return S_OK;
    if (db && !db->overrideValues) {
        const ULONG bytes = 4 * Store->settingCount;
        if (!SpareRoom(bytes))
            return E_OUTOFMEMORY;
        auto *copy = static_cast<uint32_t *>(TakeSpare(bytes));
        std::memcpy(copy, db->defaultValues, bytes);
        db->overrideValues = copy;
        values = copy;
    }
    values[at] = value;
    Store->modified = 1;
    return S_OK;
}

ULONG QxgmProfileListIds(ULONG *out)
{
    ULONG n = 0;
    for (ULONG i = 0; i < Store->dbAppCount; i++, n++)
        if (out)
            out[n] = Store->dbApps[i]->id;
    for (ULONG i = 0; i < Store->userAppCount; i++, n++)
        if (out)
            out[n] = Store->userApps[i]->id;
    return n;
}

struct NamesRequest {
    ULONG Id;
    ULONG NameCapacity, PathCapacity; // characters without the terminator
    WCHAR *Name, *Path;
    ULONG NameLength, PathLength;
};

HRESULT QxgmProfileGetNames(NamesRequest *request)
{
    const WCHAR *name = nullptr, *path = nullptr;
    if (IsUserId(request->Id)) {
        const __CilUserApp *user = FindUser(request->Id);
        if (!user)
            return E_INVALIDARG;
        name = user->name;
        path = user->executablePath;
    } else {
        const __CilDbApp *db = FindDb(request->Id);
        if (!db)
            return E_INVALIDARG;
        name = db->displayName;
    }
    request->NameLength = CharsOf(name);
    request->PathLength = CharsOf(path);
    if (request->NameLength > request->NameCapacity || request->PathLength > request->PathCapacity)
        return kStringTooLong;
    std::memcpy(request->Name, name ? name : u"", (request->NameLength + 1) * sizeof(WCHAR));
    std::memcpy(request->Path, path ? path : u"", (request->PathLength + 1) * sizeof(WCHAR));
    return S_OK;
}

// ---- The request ----

ULONG Word(const QxgmUtilPacket *packet, ULONG index)
{
    ULONG word;
    std::memcpy(&word, static_cast<const UCHAR *>(QxgmWordAddress(packet->InputBuffer)) + 4 * index, 4);
    return word;
}

UCHAR *Output(const QxgmUtilPacket *packet)
{
    return static_cast<UCHAR *>(QxgmWordAddress(packet->OutputBuffer));
}

VOID AnswerWords(QxgmUtilPacket *packet, const ULONG *words, ULONG count)
{
    if (count)
        std::memcpy(Output(packet), words, 4 * count);
    packet->OutputSize = 4 * count;
}

VOID AnswerWord(QxgmUtilPacket *packet, ULONG word)
{
    AnswerWords(packet, &word, 1);
}

// Sizes the sub-code needs, tested before any read or answer.
NTSTATUS CheckSizes(const QxgmUtilPacket *packet, ULONGLONG input, ULONGLONG output)
{
    if (packet->InputSize < input)
        return STATUS_INVALID_PARAMETER;
    if (packet->OutputSize < output)
        return STATUS_BUFFER_TOO_SMALL;
    return STATUS_SUCCESS;
}

// The characters of a string that ends inside its field, or -1.
LONG FieldString(const UCHAR *field, ULONG chars)
{
    for (ULONG i = 0; i < chars; i++) {
        WCHAR c;
        std::memcpy(&c, field + i * sizeof(WCHAR), sizeof c);
        if (c == 0)
            return static_cast<LONG>(i);
    }
    return -1;
}

NTSTATUS AddUser(QxgmUtilPacket *packet)
{
    const UCHAR *input = static_cast<const UCHAR *>(QxgmWordAddress(packet->InputBuffer));
    const LONG nameChars = FieldString(input + kAddNameOffset, kNameChars);
    const LONG pathChars = FieldString(input + kAddPathOffset, kPathChars);
    if (nameChars < 0 || pathChars < 0)
        return STATUS_INVALID_PARAMETER;
    if (Store->userAppCount >= kMaxUserApps)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The input block is a byte copy: take the strings out aligned.
    WCHAR name[kNameChars], path[kPathChars];
    std::memcpy(name, input + kAddNameOffset, nameChars * sizeof(WCHAR));
    std::memcpy(path, input + kAddPathOffset, pathChars * sizeof(WCHAR));
    ULONG id = 0;
    HRESULT hr = QxgmProfileAddUser(name, nameChars, path, pathChars, &id);
    if (hr == E_OUTOFMEMORY && RelayoutStore())
        hr = QxgmProfileAddUser(name, nameChars, path, pathChars, &id);
    if (FAILED(hr))
        return STATUS_INSUFFICIENT_RESOURCES;
    AnswerWord(packet, id);
    return STATUS_SUCCESS;
}

NTSTATUS Names(QxgmUtilPacket *packet)
{
    const ULONG n = Word(packet, 1);
    NTSTATUS status = CheckSizes(packet, 8 + 4ull * n, ULONGLONG(kNameSlotBytes) * n);
    if (!NT_SUCCESS(status))
        return status;
    for (ULONG i = 0; i < n; i++) {
        UCHAR *slot = Output(packet) + ULONG_PTR(kNameSlotBytes) * i;
        WCHAR name[kNameChars], path[kPathChars];
        NamesRequest request = {Word(packet, 2 + i), kNameChars - 1, kPathChars - 1, name, path, 0, 0};
        // A failing id fails the request; the walk goes on.
        if (QxgmProfileGetNames(&request) != S_OK) {
            status = STATUS_UNSUCCESSFUL;
            continue;
        }
        std::memcpy(slot, name, (request.NameLength + 1) * sizeof(WCHAR));
        std::memcpy(slot + kSlotPathOffset, path, (request.PathLength + 1) * sizeof(WCHAR));
    }
    packet->OutputSize = kNameSlotBytes * n;
    return status;
}

NTSTATUS Serve(QxgmUtilPacket *packet, ULONG subCode)
{
    NTSTATUS status;
    switch (subCode) {
    case 71:
        if (!NT_SUCCESS(status = CheckSizes(packet, 4, 4)))
            return status;
        AnswerWord(packet, kProfSettingCount);
        return STATUS_SUCCESS;
    case 72:
        if (!NT_SUCCESS(status = CheckSizes(packet, 4, 4 * kProfSettingCount)))
            return status;
        AnswerWords(packet, reinterpret_cast<const ULONG *>(kProfAdapterSettings.ids), kProfSettingCount);
        return STATUS_SUCCESS;
    case 73:
    case 74: {
        if (!NT_SUCCESS(status = CheckSizes(packet, 8, 4)))
            return status;
        const SettingChoices *choices = FindChoices(Word(packet, 1));
        if (!choices)
            return STATUS_INVALID_PARAMETER;
        if (subCode == 73) {
            AnswerWord(packet, choices->Count);
            return STATUS_SUCCESS;
        }
        if (!NT_SUCCESS(status = CheckSizes(packet, 8, 4 * choices->Count)))
            return status;
        AnswerWords(packet, choices->Values, choices->Count);
        return STATUS_SUCCESS;
    }
    case 75:
        if (!NT_SUCCESS(status = CheckSizes(packet, 4, 4)))
            return status;
        AnswerWord(packet, QxgmProfileListIds(nullptr));
        return STATUS_SUCCESS;
    case 76: {
        const ULONG count = QxgmProfileListIds(nullptr);
        if (!NT_SUCCESS(status = CheckSizes(packet, 4, 4ull * count)))
            return status;
        if (count)
            QxgmProfileListIds(reinterpret_cast<ULONG *>(Output(packet)));
        packet->OutputSize = 4 * count;
        return STATUS_SUCCESS;
    }
    case 77:
    case 78: {
        if (!NT_SUCCESS(status = CheckSizes(packet, 12, 4)))
            return status;
        ULONG value = kProfSettingNotFound;
        const HRESULT hr = subCode == 77 ? QxgmProfileGetDefault(Word(packet, 1), Word(packet, 2), &value)
                                         : QxgmProfileGetValue(Word(packet, 1), Word(packet, 2), &value);
        AnswerWord(packet, value);
        return SUCCEEDED(hr) && value < kValueLimit ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    case 79: {
        if (!NT_SUCCESS(status = CheckSizes(packet, 16, 0)))
            return status;
        const ULONG app = Word(packet, 1), setting = Word(packet, 2), value = Word(packet, 3);
        HRESULT hr = QxgmProfileSetValue(app, setting, value);
        if (hr == E_OUTOFMEMORY && RelayoutStore())
            hr = QxgmProfileSetValue(app, setting, value);
        packet->OutputSize = 0;
        return SUCCEEDED(hr) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    }
    case 80:
        if (!NT_SUCCESS(status = CheckSizes(packet, kAddInputBytes, 4)))
            return status;
        return AddUser(packet);
    case 81:
        if (!NT_SUCCESS(status = CheckSizes(packet, 8, 0)))
            return status;
        packet->OutputSize = 0;
        return SUCCEEDED(QxgmProfileRemoveUser(Word(packet, 1))) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
    case 82:
        if (!NT_SUCCESS(status = CheckSizes(packet, 8, 0)))
            return status;
        return Names(packet);
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

} // namespace

NTSTATUS QxgmProfileEscape(QxgmAdapter *adapter, QxgmUtilPacket *packet)
{
    if (packet->InputSize < 4)
        return STATUS_INVALID_PARAMETER;
    LockStore();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (Store || BuildStore(adapter))
        status = Serve(packet, Word(packet, 0));
    SaveStore();
    UnlockStore();
    return status;
}

VOID QxgmFreeAppProfileTables()
{
    LockStore();
    if (Store)
        QxgmFreePool(Store);
    Store = nullptr;
    UnlockStore();
}
