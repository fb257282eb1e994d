/*
 * Exercises the kernel registry calls against a simulated hive, from handle-based Zw calls to the
 * path-based Rtl helpers. Tests reach the same keys from two sides: sim::reg seeds or inspects the
 * hive directly with narrow strings, while the calls under test use wide names and handles.
 * RegistryTest supplies the opening and naming steps, and CollectValue with Seen records what a
 * table query hands to its routine. Handles and pool buffers obtained on the way belong to the
 * test, which has to give them back before the fixture looks for leaks.
 */
#include <cstring>
#include <string>
#include <vector>

#include "nt_fixture.h"
#include "sim/registry_hive.h"

namespace
{

// Both spellings must name the same key: the narrow one goes to sim::reg, the wide one to the
// kernel calls.
const char kKey[] = "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Qx";
const char16_t kKeyW[] = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Qx";

class RegistryTest : public NtTest
{
  protected:
    // With a null root the path is absolute; with a key handle as root it is relative to that key.
    // A failed open is recorded as a test failure and returns null, and the test goes on. The
    // caller closes the handle.
    HANDLE Open(const char16_t *path, ACCESS_MASK access = KEY_ALL_ACCESS, HANDLE root = nullptr)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root,
                                   nullptr);
        HANDLE key = nullptr;
        EXPECT_EQ(ZwOpenKey(&key, access, &attributes), STATUS_SUCCESS);
        return key;
    }
    // The returned string only points at the text, so the text must outlive it; the literals
    // passed here do.
    static UNICODE_STRING Name(const char16_t *text)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, text);
        return name;
    }
};

TEST_F(RegistryTest, QueryValueFollowsTheSizeProtocol)
{
    sim::reg::SeedBinary(kKey, "Abc", "\x01\x02\x03\x04\x05", 5);
    HANDLE key = Open(kKeyW);
    UNICODE_STRING value = Name(u"ABC"); // names ignore case
    // Fixed parts: basic 12, full 20 (+ name 6, padded to 28), partial 12.
    struct Case {
        KEY_VALUE_INFORMATION_CLASS cls;
        ULONG length;
        NTSTATUS status;
        // Full size of the answer, reported even when the buffer is too short. Name "Abc" is 6
        // bytes and the data 5, so basic needs 12 + 6 = 18, full 28 + 5 = 33 and partial 12 + 5 =
        // 17. A length below the fixed part gives BUFFER_TOO_SMALL; one that holds the fixed part
        // but not the rest gives BUFFER_OVERFLOW.
        ULONG required;
    } cases[] = {
        {KeyValueBasicInformation, 0, STATUS_BUFFER_TOO_SMALL, 18},
        {KeyValueBasicInformation, 12, STATUS_BUFFER_OVERFLOW, 18},
        {KeyValueBasicInformation, 18, STATUS_SUCCESS, 18},
        {KeyValueFullInformation, 19, STATUS_BUFFER_TOO_SMALL, 33},
        {KeyValueFullInformation, 32, STATUS_BUFFER_OVERFLOW, 33},
        {KeyValueFullInformation, 64, STATUS_SUCCESS, 33},
        {KeyValuePartialInformation, 11, STATUS_BUFFER_TOO_SMALL, 17},
        {KeyValuePartialInformation, 16, STATUS_BUFFER_OVERFLOW, 17},
        {KeyValuePartialInformation, 17, STATUS_SUCCESS, 17},
    };
    for (const Case &c : cases) {
        alignas(8) uint8_t buffer[64];
        // The fill pattern makes an untouched buffer recognisable when the call must write
        // nothing.
        std::memset(buffer, 0xEE, sizeof buffer);
        ULONG result = 0;
        EXPECT_EQ(ZwQueryValueKey(key, &value, c.cls, buffer, c.length, &result), c.status)
            << c.cls << "/" << c.length;
        EXPECT_EQ(result, c.required) << c.cls << "/" << c.length;
        if (c.status == STATUS_BUFFER_TOO_SMALL) {
            EXPECT_EQ(buffer[0], 0xEE); // nothing written
            continue;
        }
        // The type is the second ULONG in each of the three layouts, so one check serves them. It
        // also holds after BUFFER_OVERFLOW, because the fixed part is filled in even then.
        EXPECT_EQ(reinterpret_cast<ULONG *>(buffer)[1], static_cast<ULONG>(REG_BINARY));
        if (c.status != STATUS_SUCCESS)
            continue;
        if (c.cls == KeyValuePartialInformation) {
            auto *info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
            EXPECT_EQ(info->DataLength, 5u);
            EXPECT_EQ(std::memcmp(info->Data, "\x01\x02\x03\x04\x05", 5), 0);
        } else if (c.cls == KeyValueFullInformation) {
            auto *info = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer);
            // The name ends at 20 + 6 = 26, and the data starts at the next multiple of 4.
            EXPECT_EQ(info->DataOffset, 28u);
            // The name comes back as it was stored, not as the query spelled it.
            EXPECT_EQ(std::u16string(info->Name, info->NameLength / 2), u"Abc");
            EXPECT_EQ(buffer[info->DataOffset + 4], 0x05);
        }
    }
    UNICODE_STRING missing = Name(u"Missing");
    ULONG result;
    // A missing value is reported as such even with a zero-length buffer, ahead of any complaint
    // about size.
    EXPECT_EQ(ZwQueryValueKey(key, &missing, KeyValuePartialInformation, nullptr, 0, &result),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(simnt::OpenKeyHandleCount(), 1u);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_INVALID_HANDLE);
}

TEST_F(RegistryTest, CreateEnumerateAndDeleteKeys)
{
    HANDLE parent = Open(u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control");
    UNICODE_STRING name = Name(u"Qx\\Deep"); // the parent "Qx" is missing
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent, nullptr);
    HANDLE key;
    ULONG disposition = 0;
    // Only the last component of a path can be created; a missing parent fails the call.
    EXPECT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // The attributes hold a pointer to name, so assigning a new string here changes the path
    // without initialising them again.
    name = Name(u"Qx");
    for (ULONG expected : {REG_CREATED_NEW_KEY, REG_OPENED_EXISTING_KEY}) {
        ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, &disposition),
                  STATUS_SUCCESS);
        EXPECT_EQ(disposition, expected);
        // The handle from the first pass is closed, while the one from the second stays open in
        // key for the rest of the test.
        if (expected == REG_CREATED_NEW_KEY)
            ZwClose(key);
    }
    sim::reg::CreateKey(std::string(kKey) + "\\First");
    sim::reg::CreateKey(std::string(kKey) + "\\Second");

    alignas(8) uint8_t buffer[64];
    ULONG result;
    EXPECT_EQ(ZwEnumerateKey(key, 1, KeyBasicInformation, buffer, 16, &result), STATUS_BUFFER_OVERFLOW);
    // The fixed part of the basic layout is 16 bytes and "Second" adds 6 characters of 2 bytes, so
    // 28 are needed.
    EXPECT_EQ(result, 16u + 12u);
    ASSERT_EQ(ZwEnumerateKey(key, 1, KeyBasicInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    auto *basic = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
    EXPECT_EQ(std::u16string(basic->Name, basic->NameLength / 2), u"Second");
    ASSERT_EQ(ZwEnumerateKey(key, 0, KeyNodeInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    auto *node = reinterpret_cast<PKEY_NODE_INFORMATION>(buffer);
    EXPECT_EQ(std::u16string(node->Name, node->NameLength / 2), u"First");
    // Two sub-keys occupy indexes 0 and 1, so index 2 ends the enumeration.
    EXPECT_EQ(ZwEnumerateKey(key, 2, KeyBasicInformation, buffer, sizeof buffer, &result),
              STATUS_NO_MORE_ENTRIES);

    // A key with sub-keys cannot go; a deleted key's handle stays open but dead.
    EXPECT_EQ(ZwDeleteKey(key), STATUS_CANNOT_DELETE);
    HANDLE first = Open(u"First", KEY_ALL_ACCESS, key);
    HANDLE second = Open(u"Second", KEY_ALL_ACCESS, key);
    EXPECT_EQ(ZwDeleteKey(first), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(second), STATUS_SUCCESS);
    UNICODE_STRING value = Name(u"V");
    ULONG data = 1;
    EXPECT_EQ(ZwSetValueKey(first, &value, 0, REG_DWORD, &data, 4), STATUS_KEY_DELETED);
    // With both sub-keys deleted the parent can go, although handles to them are still open.
    EXPECT_EQ(ZwDeleteKey(key), STATUS_SUCCESS);
    EXPECT_FALSE(sim::reg::KeyExists(kKey));
    // Handles to deleted keys still have to be closed, and closing them succeeds.
    for (HANDLE h : {first, second, key, parent})
        EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
}

TEST_F(RegistryTest, AccessIsCheckedAgainstTheHandle)
{
    sim::reg::CreateKey(kKey);
    HANDLE readOnly = Open(kKeyW, KEY_READ);
    UNICODE_STRING value = Name(u"V");
    ULONG data = 7;
    // Rights belong to the handle, not to the key: the same write succeeds below through a handle
    // opened with write access.
    EXPECT_EQ(ZwSetValueKey(readOnly, &value, 0, REG_DWORD, &data, 4), STATUS_ACCESS_DENIED);
    EXPECT_EQ(ZwDeleteKey(readOnly), STATUS_ACCESS_DENIED);
    // Generic rights are accepted and stand for the matching key rights.
    HANDLE writable = Open(kKeyW, GENERIC_WRITE | GENERIC_READ);
    EXPECT_EQ(ZwSetValueKey(writable, &value, 0, REG_DWORD, &data, 4), STATUS_SUCCESS);
    uint32_t stored = 0;
    EXPECT_TRUE(sim::reg::ReadDword(kKey, "v", &stored));
    EXPECT_EQ(stored, 7u);
    alignas(8) uint8_t buffer[32];
    ULONG result;
    EXPECT_EQ(ZwEnumerateValueKey(writable, 0, KeyValueBasicInformation, buffer, sizeof buffer, &result),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(writable, &value), STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteValueKey(writable, &value), STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(readOnly);
    ZwClose(writable);
}

// Record of the calls made to CollectValue: types gets one entry for each call, strings only those
// of type REG_SZ.
struct Seen {
    std::vector<std::u16string> strings;
    std::vector<ULONG> types;
};

NTSTATUS NTAPI CollectValue(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context,
                            PVOID entryContext)
{
    // The context is the pointer passed as the fourth argument of RtlQueryRegistryValues, here the
    // test's Seen.
    auto *seen = static_cast<Seen *>(context);
    seen->types.push_back(type);
    if (type == REG_SZ)
        seen->strings.push_back(static_cast<const char16_t *>(data));
    // Success lets the query go on to the next string or table entry.
    return STATUS_SUCCESS;
}

TEST_F(RegistryTest, QueryRegistryValuesDirectRequiredDefaultsAndRoutines)
{
    sim::reg::SeedDword(kKey, "Count", 42);
    sim::reg::SeedString(kKey, "Name", "board");
    sim::reg::SeedMultiString(kKey, "List", {"one", "two"});
    sim::reg::SeedBinary(kKey, "Blob", "\x11\x22\x33\x44\x55\x66", 6);

    ULONG count = 0, fallback = 0, fallbackDefault = 9;
    UNICODE_STRING name = {0, 0, nullptr}; // null buffer: pool gets allocated
    uint8_t blob[16];
    // A direct query for binary data reads the destination's size from its first LONG. A negative
    // number asks for the bare data without a length and type in front, so -16 offers 16 bytes and
    // the 6-byte value lands at blob[0] to blob[5].
    LONG size = -static_cast<LONG>(sizeof blob);
    std::memcpy(blob, &size, sizeof size);
    Seen seen;
    // "Absent" is not marked required, so its 4-byte default is copied instead of failing the
    // query. The entry with neither routine nor name ends the table.
    RTL_QUERY_REGISTRY_TABLE table[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED, const_cast<PWSTR>(u"Count"),
         &count, REG_NONE, nullptr, 0},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Absent"), &fallback, REG_DWORD,
         &fallbackDefault, 4},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Name"), &name, REG_NONE, nullptr, 0},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Blob"), blob, REG_NONE, nullptr, 0},
        {CollectValue, 0, const_cast<PWSTR>(u"List"), nullptr, REG_NONE, nullptr, 0},
        {CollectValue, RTL_QUERY_REGISTRY_NOEXPAND, const_cast<PWSTR>(u"List"), nullptr, REG_NONE, nullptr,
         0},
        {nullptr, 0, nullptr, nullptr, 0, nullptr, 0},
    };
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKeyW, table, &seen, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(fallback, 9u);
    EXPECT_EQ(std::u16string(name.Buffer, name.Length / 2), u"board");
    EXPECT_EQ(blob[5], 0x66);
    // Without NOEXPAND the routine sees each string; with it the whole list.
    EXPECT_EQ(seen.strings, (std::vector<std::u16string>{u"one", u"two"}));
    EXPECT_EQ(seen.types, (std::vector<ULONG>{REG_SZ, REG_SZ, REG_MULTI_SZ}));
    // The one live block is the buffer allocated for name. It belongs to the caller, and leaving
    // it would show up as a leak.
    EXPECT_EQ(simnt::LivePoolCount(), 1u);
    ExFreePool(name.Buffer);

    // Relative to a key handle; a required value that is missing fails.
    HANDLE key = Open(kKeyW, KEY_READ);
    // A value marked required has no default to fall back on.
    RTL_QUERY_REGISTRY_TABLE required[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED, const_cast<PWSTR>(u"Gone"), &count,
         REG_NONE, nullptr, 0},
        {nullptr, 0, nullptr, nullptr, 0, nullptr, 0},
    };
    EXPECT_EQ(
        RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), required, nullptr, nullptr),
        STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(key);

    // A too-small direct binary destination is refused, not overrun.
    size = -4 - 1;
    // The size -5 offers 5 bytes for a value of 6.
    std::memcpy(blob, &size, sizeof size);
    RTL_QUERY_REGISTRY_TABLE small[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Blob"), blob, REG_NONE, nullptr, 0},
        {nullptr, 0, nullptr, nullptr, 0, nullptr, 0},
    };
    // RTL_REGISTRY_CONTROL starts at the Control key, so "Qx" is the same key as kKeyW.
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_CONTROL, u"Qx", small, nullptr, nullptr),
              STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\Nowhere", small, nullptr,
                                     nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryTest, WriteAndCheckByPath)
{
    ULONG value = 0x1929;
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(kKeyW)),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // Writing a value does not create a missing key; RtlCreateRegistryKey has to run first.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKeyW, u"bMAMM", REG_DWORD, &value, 4),
              STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(RtlCreateRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(kKeyW)), STATUS_SUCCESS);
    EXPECT_EQ(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, const_cast<PWSTR>(kKeyW)), STATUS_SUCCESS);
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_CONTROL, u"qx", u"bMAMM", REG_DWORD, &value, 4),
              STATUS_SUCCESS);
    uint32_t read = 0;
    // The value was written under "qx" and "bMAMM", so finding it here shows that key and value
    // names both ignore case.
    EXPECT_TRUE(sim::reg::ReadDword(kKey, "bmamm", &read));
    EXPECT_EQ(read, 0x1929u);
}

} // namespace
