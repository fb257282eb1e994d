#include <string>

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

} // namespace
