#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "nt_fixture.h"

namespace
{

class FilesTest : public NtTest
{
  protected:
    NTSTATUS Create(HANDLE *file, const char16_t *path, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG_PTR *information = nullptr)
    {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                                   nullptr);
        IO_STATUS_BLOCK io = {};
        NTSTATUS status =
            ZwCreateFile(file, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                         FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
        if (information)
            *information = io.Information;
        return status;
    }
    static NTSTATUS Write(HANDLE file, const std::string &text)
    {
        IO_STATUS_BLOCK io;
        return ZwWriteFile(file, nullptr, nullptr, nullptr, &io, const_cast<char *>(text.data()),
                           static_cast<ULONG>(text.size()), nullptr, nullptr);
    }
};

const char16_t kLog[] = u"\\??\\c:\\Qx_Debug_Log_Info.log";

TEST_F(FilesTest, AppendHandlesWriteAtTheEnd)
{
    ASSERT_TRUE(simnt::WriteSandboxFile("c:\\qx_debug_log_info.log", "old\r\n"));
    HANDLE log;
    ULONG_PTR information;
    ASSERT_EQ(Create(&log, kLog, FILE_APPEND_DATA | SYNCHRONIZE, 0, FILE_OPEN_IF, &information),
              STATUS_SUCCESS);
    EXPECT_EQ(information, static_cast<ULONG_PTR>(FILE_OPENED));
    EXPECT_EQ(Write(log, "one\r\n"), STATUS_SUCCESS);
    // Even an explicit offset cannot move an append-only write.
    LARGE_INTEGER start;
    start.QuadPart = 0;
    IO_STATUS_BLOCK io;
    EXPECT_EQ(
        ZwWriteFile(log, nullptr, nullptr, nullptr, &io, const_cast<char *>("two\r\n"), 5, &start, nullptr),
        STATUS_SUCCESS);
    EXPECT_EQ(io.Information, 5u);
    char buffer[4];
    EXPECT_EQ(ZwReadFile(log, nullptr, nullptr, nullptr, &io, buffer, 4, &start, nullptr),
              STATUS_ACCESS_DENIED);

    // No sharing: a second opener is refused while the log is open.
    HANDLE other;
    EXPECT_EQ(Create(&other, u"\\DosDevices\\C:\\QX_DEBUG_LOG_INFO.LOG", GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN),
              STATUS_SHARING_VIOLATION);
    EXPECT_EQ(simnt::OpenFileHandleCount(), 1u);
    EXPECT_EQ(ZwClose(log), STATUS_SUCCESS);

    std::string content;
    ASSERT_TRUE(simnt::ReadSandboxFile("\\??\\c:\\Qx_Debug_Log_Info.log", &content));
    EXPECT_EQ(content, "old\r\none\r\ntwo\r\n");
}

TEST_F(FilesTest, DispositionsAndReadingBack)
{
    struct Case {
        ULONG disposition;
        bool existsBefore;
        NTSTATUS status;
        ULONG information;
        const char *contentAfter;
    } cases[] = {
        {FILE_OPEN, false, STATUS_OBJECT_NAME_NOT_FOUND, 0, nullptr},
        {FILE_OPEN, true, STATUS_SUCCESS, FILE_OPENED, "data"},
        {FILE_CREATE, true, STATUS_OBJECT_NAME_COLLISION, 0, "data"},
        {FILE_CREATE, false, STATUS_SUCCESS, FILE_CREATED, ""},
        {FILE_OPEN_IF, false, STATUS_SUCCESS, FILE_CREATED, ""},
        {FILE_OVERWRITE_IF, true, STATUS_SUCCESS, FILE_OVERWRITTEN, ""},
        {FILE_OVERWRITE_IF, false, STATUS_SUCCESS, FILE_CREATED, ""},
    };
    for (const Case &c : cases) {
        simnt::ResetAll();
        if (c.existsBefore)
            simnt::WriteSandboxFile("c:\\bios.rom", "data");
        HANDLE file = nullptr;
        ULONG_PTR information = 0xFF;
        EXPECT_EQ(
            Create(&file, u"\\??\\C:\\Bios.rom", GENERIC_READ, FILE_SHARE_READ, c.disposition, &information),
            c.status)
            << c.disposition;
        if (NT_SUCCESS(c.status)) {
            EXPECT_EQ(information, c.information) << c.disposition;
            ZwClose(file);
        }
        std::string content;
        EXPECT_EQ(simnt::ReadSandboxFile("c:\\bios.rom", &content), c.contentAfter != nullptr);
        if (c.contentAfter) {
            EXPECT_EQ(content, c.contentAfter);
        }
    }

    simnt::WriteSandboxFile("c:\\bios.rom", std::string(100, 'x') + "end");
    HANDLE file;
    ASSERT_EQ(Create(&file, u"\\??\\c:\\bios.rom", GENERIC_READ, FILE_SHARE_READ, FILE_OPEN), STATUS_SUCCESS);
    IO_STATUS_BLOCK io;
    FILE_STANDARD_INFORMATION info;
    ASSERT_EQ(ZwQueryInformationFile(file, &io, &info, sizeof info, FileStandardInformation), STATUS_SUCCESS);
    EXPECT_EQ(info.EndOfFile.QuadPart, 103);
    EXPECT_EQ(ZwQueryInformationFile(file, &io, &info, 8, FileStandardInformation),
              STATUS_INFO_LENGTH_MISMATCH);
    char buffer[128];
    ASSERT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(io.Information, 103u);
    EXPECT_EQ(std::string(buffer + 100, 3), "end");
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, nullptr, nullptr),
              STATUS_END_OF_FILE);
    EXPECT_EQ(Write(file, "x"), STATUS_ACCESS_DENIED);
    ZwClose(file);
    HANDLE missingFolder;
    EXPECT_EQ(Create(&missingFolder, u"\\??\\c:\\no\\such.log", GENERIC_WRITE, 0, FILE_OPEN_IF),
              STATUS_OBJECT_PATH_NOT_FOUND);
}

// A rename record for an absolute name; extra bytes claimed beyond it make
// the record too short for its name.
std::vector<uint8_t> RenameRecord(const std::u16string &name, bool replace, ULONG claimExtra = 0)
{
    constexpr size_t kNameAt = offsetof(FILE_RENAME_INFORMATION, FileName);
    std::vector<uint8_t> record(kNameAt + name.size() * 2);
    FILE_RENAME_INFORMATION head = {};
    head.ReplaceIfExists = replace;
    head.FileNameLength = static_cast<ULONG>(name.size() * 2 + claimExtra);
    std::memcpy(record.data(), &head, kNameAt);
    std::memcpy(record.data() + kNameAt, name.data(), name.size() * 2);
    return record;
}

TEST_F(FilesTest, RenamesReplaceOnlyWhenAskedAndChangeNothingWhenTheyFail)
{
    constexpr NTSTATUS kDeviceError = static_cast<NTSTATUS>(0xC00000E9L); // an injected failure's status
    struct Case {
        const char *what;
        bool targetExists;
        ACCESS_MASK access;
        bool replace;
        bool targetOpen;
        bool injected;
        const char16_t *target;
        ULONG claimExtra;
        NTSTATUS status;
    } cases[] = {
        {"over an existing file", true, GENERIC_WRITE | DELETE, true, false, false, u"\\??\\c:\\qx.cfg", 0,
         STATUS_SUCCESS},
        {"to a new name", false, GENERIC_WRITE | DELETE, false, false, false, u"\\??\\c:\\qx.cfg", 0,
         STATUS_SUCCESS},
        {"over a file without replacing", true, GENERIC_WRITE | DELETE, false, false, false,
         u"\\??\\c:\\qx.cfg", 0, STATUS_OBJECT_NAME_COLLISION},
        {"over an open file", true, GENERIC_WRITE | DELETE, true, true, false, u"\\??\\c:\\qx.cfg", 0,
         STATUS_ACCESS_DENIED},
        {"without delete access", true, GENERIC_WRITE, true, false, false, u"\\??\\c:\\qx.cfg", 0,
         STATUS_ACCESS_DENIED},
        {"an injected failure", true, GENERIC_WRITE | DELETE, true, false, true, u"\\??\\c:\\qx.cfg", 0,
         kDeviceError},
        {"into a missing folder", false, GENERIC_WRITE | DELETE, true, false, false,
         u"\\??\\c:\\no\\qx.cfg", 0, STATUS_OBJECT_PATH_NOT_FOUND},
        {"a name longer than its record", true, GENERIC_WRITE | DELETE, true, false, false,
         u"\\??\\c:\\qx.cfg", 2, STATUS_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        simnt::ResetAll();
        if (c.targetExists) {
            ASSERT_TRUE(simnt::WriteSandboxFile("c:\\qx.cfg", "old"));
        }
        HANDLE file, target = nullptr;
        ASSERT_EQ(Create(&file, u"\\??\\c:\\qx.new", c.access, 0, FILE_OVERWRITE_IF), STATUS_SUCCESS);
        ASSERT_EQ(Write(file, "new"), STATUS_SUCCESS);
        if (c.targetOpen) {
            ASSERT_EQ(Create(&target, u"\\??\\c:\\qx.cfg", GENERIC_READ, FILE_SHARE_READ, FILE_OPEN),
                      STATUS_SUCCESS);
        }
        if (c.injected)
            simnt::FailFileRename(1);
        std::vector<uint8_t> record = RenameRecord(c.target, c.replace, c.claimExtra);
        IO_STATUS_BLOCK io;
        EXPECT_EQ(ZwSetInformationFile(file, &io, record.data(), static_cast<ULONG>(record.size()),
                                       FileRenameInformation),
                  c.status);
        const bool moved = NT_SUCCESS(c.status);
        // The handle follows the file to its new name.
        if (moved) {
            EXPECT_EQ(Write(file, "er"), STATUS_SUCCESS);
        }
        ZwClose(file);
        if (target)
            ZwClose(target);
        std::string source, renamed;
        EXPECT_EQ(simnt::ReadSandboxFile("c:\\qx.new", &source), !moved);
        const bool targetThere = simnt::ReadSandboxFile("c:\\qx.cfg", &renamed);
        EXPECT_EQ(targetThere, moved || c.targetExists);
        if (targetThere) {
            EXPECT_EQ(renamed, moved ? "newer" : "old");
        }
        if (!moved) {
            EXPECT_EQ(source, "new");
        }
    }
}

TEST_F(FilesTest, AFileMarkedForDeletionGoesAtItsLastClose)
{
    struct Case {
        const char *what;
        ACCESS_MASK access;
        BOOLEAN remove;
        NTSTATUS status;
        bool gone;
    } cases[] = {
        {"marked", GENERIC_WRITE | DELETE, TRUE, STATUS_SUCCESS, true},
        {"marked and unmarked", GENERIC_WRITE | DELETE, FALSE, STATUS_SUCCESS, false},
        {"without delete access", GENERIC_WRITE, TRUE, STATUS_ACCESS_DENIED, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        simnt::ResetAll();
        ASSERT_TRUE(simnt::WriteSandboxFile("c:\\qx.new", "data"));
        HANDLE file, other;
        ASSERT_EQ(Create(&file, u"\\??\\c:\\qx.new", c.access, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN),
                  STATUS_SUCCESS);
        ASSERT_EQ(Create(&other, u"\\??\\c:\\qx.new", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE |
                         FILE_SHARE_DELETE, FILE_OPEN),
                  STATUS_SUCCESS);
        IO_STATUS_BLOCK io;
        FILE_DISPOSITION_INFORMATION dispose = {TRUE};
        if (!c.remove)
            ZwSetInformationFile(file, &io, &dispose, sizeof dispose, FileDispositionInformation);
        dispose.DeleteFile = c.remove;
        EXPECT_EQ(ZwSetInformationFile(file, &io, &dispose, sizeof dispose, FileDispositionInformation),
                  c.status);
        std::string content;
        ZwClose(file);
        EXPECT_TRUE(simnt::ReadSandboxFile("c:\\qx.new", &content)); // still open elsewhere
        ZwClose(other);
        EXPECT_EQ(simnt::ReadSandboxFile("c:\\qx.new", &content), !c.gone);
    }
}

} // namespace
