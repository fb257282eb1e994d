// Files of the simulated machine, mapped into the per-run sandbox.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nt_internal.h"
#include "sim/nt_sim.h"
#include "sim/sandbox.h"

#ifndef STATUS_UNEXPECTED_IO_ERROR
#define STATUS_UNEXPECTED_IO_ERROR ((NTSTATUS)0xC00000E9L)
#endif
#ifndef STATUS_DISK_FULL
#define STATUS_DISK_FULL ((NTSTATUS)0xC000007FL)
#endif
#ifndef STATUS_INVALID_INFO_CLASS
#define STATUS_INVALID_INFO_CLASS ((NTSTATUS)0xC0000003L)
#endif

namespace simnt
{
namespace
{

// One object per successful open, freed by CloseFile. hostPath is what ties handles on the same
// file together for sharing, deletion and renaming; access holds the rights after MapFileAccess,
// and position belongs to this handle alone.
struct FileObject {
    std::string hostPath;
    int fd;
    ACCESS_MASK access;
    ULONG share;
    uint64_t position;
    bool deletePending;
};

// Lists the objects without owning them; the handle table's close callback does the freeing.
std::vector<FileObject *> &OpenFiles()
{
    static auto *files = new std::vector<FileObject *>;
    return *files;
}

// Countdowns of the injected read and write failures (0: none armed).
unsigned &FileReadFailureCountdown()
{
    static unsigned n = 0;
    return n;
}
unsigned &FileWriteFailureCountdown()
{
    static unsigned n = 0;
    return n;
}
unsigned &FileRenameFailureCountdown()
{
    static unsigned n = 0;
    return n;
}
bool InjectedFailure(unsigned &countdown)
{
    // Armed with 3, two calls return false and the third returns true, leaving the countdown at 0
    // and so disarmed. The test for zero keeps an unarmed countdown from wrapping.
    return countdown != 0 && --countdown == 0;
}

// With except null, any open handle on the path counts.
bool OpenElsewhere(const std::string &hostPath, const FileObject *except)
{
    for (FileObject *other : OpenFiles())
        if (other != except && other->hostPath == hostPath)
            return true;
    return false;
}

// A file marked for deletion goes when its last handle closes.
void CloseFile(void *object)
{
    auto *file = static_cast<FileObject *>(object);
    auto &open = OpenFiles();
    for (auto it = open.begin(); it != open.end(); ++it) {
        if (*it == file) {
            open.erase(it);
            break;
        }
    }
    ::close(file->fd);
    // hostPath follows renames, so a marked file that was renamed is unlinked under its new name.
    if (file->deletePending && !OpenElsewhere(file->hostPath, file))
        ::unlink(file->hostPath.c_str());
    delete file;
}

// Turns generic rights into specific ones and then strips the generic bits, so Reads, Writes and
// Deletes need to test specific bits only. GENERIC_EXECUTE is dropped without adding a right.
ACCESS_MASK MapFileAccess(ACCESS_MASK access)
{
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED))
        access |= FILE_ALL_ACCESS;
    if (access & GENERIC_READ)
        access |= FILE_GENERIC_READ;
    if (access & GENERIC_WRITE)
        access |= FILE_GENERIC_WRITE;
    return access & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | MAXIMUM_ALLOWED);
}

bool Reads(ACCESS_MASK a)
{
    return a & FILE_READ_DATA;
}
// Append-only access counts as writing here; ZwWriteFile and the end-of-file change test
// FILE_WRITE_DATA separately.
bool Writes(ACCESS_MASK a)
{
    return a & (FILE_WRITE_DATA | FILE_APPEND_DATA);
}
bool Deletes(ACCESS_MASK a)
{
    return a & DELETE;
}

// Share modes of every handle open on the file must admit the new one, and
// the new one's share mode must admit them.
bool SharingAllows(const std::string &hostPath, ACCESS_MASK access, ULONG share)
{
    for (FileObject *other : OpenFiles()) {
        if (other->hostPath != hostPath)
            continue;
        // The first three tests hold the new access against the existing share mode, the last
        // three the reverse. If a file is open for reading with FILE_SHARE_READ, a new writer is
        // refused; a new reader passes only if it shares reading too. A handle without any of
        // these rights can still be refused, as its share mode must admit the others.
        if ((Reads(access) && !(other->share & FILE_SHARE_READ)) ||
            (Writes(access) && !(other->share & FILE_SHARE_WRITE)) ||
            (Deletes(access) && !(other->share & FILE_SHARE_DELETE)) ||
            (Reads(other->access) && !(share & FILE_SHARE_READ)) ||
            (Writes(other->access) && !(share & FILE_SHARE_WRITE)) ||
            (Deletes(other->access) && !(share & FILE_SHARE_DELETE)))
            return false;
    }
    return true;
}

// Asks the host each time, so writes through other handles are seen. A failed fstat counts as size
// 0, which ZwReadFile reports as end of file.
uint64_t FileSize(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The special offsets have a high part of -1 and are therefore negative as 64-bit values. Callers
// must test for them before rejecting negative offsets.
bool IsSentinel(const LARGE_INTEGER *offset, ULONG low)
{
    return offset && offset->u.LowPart == low && offset->u.HighPart == -1;
}

void Complete(PIO_STATUS_BLOCK block, NTSTATUS status, ULONG_PTR information)
{
    if (block) {
        block->Status = status;
        block->Information = information;
    }
}

} // namespace

// Reads the host file directly, without handles or share modes. content is written only on
// success.
bool ReadSandboxFile(const std::string &windowsPath, std::string *content)
{
    std::string host = sim::sandbox::HostPath(windowsPath);
    std::ifstream in(host, std::ios::binary);
    if (host.empty() || !in)
        return false;
    std::ostringstream text;
    // Inserting an empty buffer sets the fail bit of text, which is not looked at, so an empty
    // file still gives true and an empty string.
    text << in.rdbuf();
    *content = text.str();
    return true;
}

// Creates missing parent folders, unlike ZwCreateFile, and replaces the whole content without
// looking at share modes.
bool WriteSandboxFile(const std::string &windowsPath, const std::string &content)
{
    std::string host = sim::sandbox::HostPath(windowsPath);
    if (host.empty())
        return false;
    std::error_code ec;
    // ec is not examined: if the folders cannot be made, opening the stream fails and the result
    // is false.
    std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

// n = 1 fails the next read and 0 disarms. Only reads that pass the handle, parameter and access
// checks are counted.
void FailFileRead(unsigned n)
{
    FileReadFailureCountdown() = n;
}

void FailFileWrite(unsigned n)
{
    FileWriteFailureCountdown() = n;
}

// Counts only renames that have passed every other check; a rename to the file's own name is not
// counted.
void FailFileRename(unsigned n)
{
    FileRenameFailureCountdown() = n;
}

namespace detail
{
// Clearing the list closes no descriptor and frees no object; CloseFile does both, so the handles
// have to be reset first.
void ResetFiles()
{
    // ResetHandles has closed every file already; forget any stragglers.
    OpenFiles().clear();
    FileReadFailureCountdown() = 0;
    FileWriteFailureCountdown() = 0;
    FileRenameFailureCountdown() = 0;
}
} // namespace detail
} // namespace simnt

using namespace simnt;
using namespace simnt::detail;

// Checks run from parameters to path, disposition and sharing, and only then is the host file
// opened. A failure returns its status without filling IoStatusBlock or FileHandle.
NTSTATUS NTAPI ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                            POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                            PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                            ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwCreateFile");
    if (!FileHandle || !IoStatusBlock || !ObjectAttributes || !ObjectAttributes->ObjectName ||
        ObjectAttributes->RootDirectory)
        return STATUS_INVALID_PARAMETER;
    if (CreateOptions & FILE_DIRECTORY_FILE)
        return STATUS_NOT_SUPPORTED;
    std::string host = sim::sandbox::HostPath(Utf16(ObjectAttributes->ObjectName));
    if (host.empty())
        return STATUS_OBJECT_NAME_INVALID;
    ACCESS_MASK access = MapFileAccess(DesiredAccess);

    std::error_code ec;
    std::filesystem::path hostPath(host);
    // The drive's root always exists; other folders must.
    std::string relative = host.substr(sim::sandbox::Root().size() + 1); // "c/dir/file"
    // For "c/dir/file" the first slash is at 1, so the folder "c" under the root is made. Without
    // a slash the whole string is taken and made a folder, which the directory test below then
    // refuses.
    std::filesystem::create_directories(sim::sandbox::Root() + "/" + relative.substr(0, relative.find('/')),
                                        ec);
    if (!std::filesystem::is_directory(hostPath.parent_path(), ec))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    if (std::filesystem::is_directory(hostPath, ec))
        return STATUS_FILE_IS_A_DIRECTORY;
    bool exists = std::filesystem::exists(hostPath, ec);

    // The switch only decides; create and truncate become open flags once sharing has been
    // checked, and information tells the caller what happened.
    bool create = false, truncate = false;
    ULONG information = FILE_OPENED;
    switch (CreateDisposition) {
    // Done by truncating the existing host file, so it differs from FILE_OVERWRITE_IF only in the
    // information reported.
    case FILE_SUPERSEDE:
        create = !exists;
        truncate = exists;
        information = exists ? FILE_SUPERSEDED : FILE_CREATED;
        break;
    case FILE_OPEN:
        if (!exists)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        break;
    case FILE_CREATE:
        if (exists)
            return STATUS_OBJECT_NAME_COLLISION;
        create = true;
        information = FILE_CREATED;
        break;
    // An existing file keeps its content here.
    case FILE_OPEN_IF:
        create = !exists;
        information = exists ? FILE_OPENED : FILE_CREATED;
        break;
    case FILE_OVERWRITE:
        if (!exists)
            return STATUS_OBJECT_NAME_NOT_FOUND;
        truncate = true;
        information = FILE_OVERWRITTEN;
        break;
    case FILE_OVERWRITE_IF:
        create = !exists;
        truncate = exists;
        information = exists ? FILE_OVERWRITTEN : FILE_CREATED;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // Must come before the open, because O_TRUNC would empty a file that another handle does not
    // share.
    if (!SharingAllows(host, access, ShareAccess))
        return STATUS_SHARING_VIOLATION;
    // The descriptor is always opened for reading and writing; the caller's rights are enforced
    // per call through FileObject::access. Any host failure becomes STATUS_ACCESS_DENIED, even for
    // a caller that only wants to read.
    int fd = ::open(host.c_str(), O_RDWR | (create ? O_CREAT : 0) | (truncate ? O_TRUNC : 0), 0644);
    if (fd < 0)
        return STATUS_ACCESS_DENIED;
    auto *file = new FileObject{host, fd, access, ShareAccess, 0, false};
    // From here on later opens are checked against this handle's access and share mode.
    OpenFiles().push_back(file);
    *FileHandle = NewHandle(HandleKind::File, file, access, CloseFile);
    Complete(IoStatusBlock, STATUS_SUCCESS, information);
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                          PIO_STATUS_BLOCK IoStatusBlock, ULONG ShareAccess, ULONG OpenOptions)
{
    // FILE_OPEN neither creates nor truncates.
    return ZwCreateFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, nullptr, 0, ShareAccess,
                        FILE_OPEN, OpenOptions, nullptr, 0);
}

NTSTATUS NTAPI ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                          PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                          PLARGE_INTEGER ByteOffset, PULONG Key)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwReadFile");
    HandleEntry *entry = FindHandle(FileHandle, HandleKind::File);
    if (!entry)
        return STATUS_INVALID_HANDLE;
    // Requests complete before the call returns, so an event or APC for later completion is
    // refused.
    if (Event || ApcRoutine || !IoStatusBlock || (Length && !Buffer))
        return STATUS_INVALID_PARAMETER;
    auto *file = static_cast<FileObject *>(entry->object);
    if (!Reads(file->access))
        return STATUS_ACCESS_DENIED;
    if (InjectedFailure(FileReadFailureCountdown())) {
        Complete(IoStatusBlock, STATUS_UNEXPECTED_IO_ERROR, 0);
        return STATUS_UNEXPECTED_IO_ERROR;
    }
    // Without an offset, or with the file pointer sentinel, the read starts at the handle's own
    // position.
    uint64_t offset = file->position;
    if (ByteOffset && !IsSentinel(ByteOffset, FILE_USE_FILE_POINTER_POSITION)) {
        if (ByteOffset->QuadPart < 0)
            return STATUS_INVALID_PARAMETER;
        offset = static_cast<uint64_t>(ByteOffset->QuadPart);
    }
    // Tested before the end of file, so an empty read succeeds at any offset and leaves the
    // position alone.
    if (Length == 0) {
        Complete(IoStatusBlock, STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }
    // In a 10-byte file a read at 10 ends here, while 5 bytes at 8 succeed with Information 2.
    if (offset >= FileSize(file->fd)) {
        Complete(IoStatusBlock, STATUS_END_OF_FILE, 0);
        return STATUS_END_OF_FILE;
    }
    // pread takes the offset explicitly and leaves the descriptor's own one alone; file->position
    // is the only file pointer in use.
    ssize_t n = ::pread(file->fd, Buffer, Length, static_cast<off_t>(offset));
    if (n < 0)
        return STATUS_UNSUCCESSFUL;
    // Moves the position after a read at an explicit offset as well.
    file->position = offset + static_cast<uint64_t>(n);
    Complete(IoStatusBlock, STATUS_SUCCESS, static_cast<ULONG_PTR>(n));
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                           PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                           PLARGE_INTEGER ByteOffset, PULONG Key)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwWriteFile");
    HandleEntry *entry = FindHandle(FileHandle, HandleKind::File);
    if (!entry)
        return STATUS_INVALID_HANDLE;
    if (Event || ApcRoutine || !IoStatusBlock || (Length && !Buffer))
        return STATUS_INVALID_PARAMETER;
    auto *file = static_cast<FileObject *>(entry->object);
    if (!Writes(file->access))
        return STATUS_ACCESS_DENIED;
    // A full disk: nothing of the data reaches the file.
    if (InjectedFailure(FileWriteFailureCountdown())) {
        Complete(IoStatusBlock, STATUS_DISK_FULL, 0);
        return STATUS_DISK_FULL;
    }
    // An append-only handle ignores ByteOffset altogether, so even a negative one is not refused.
    // Appending 4 bytes to a 10-byte file writes at 10 and leaves the position at 14.
    uint64_t offset = file->position;
    // Append-only handles and the end-of-file offset write at the end.
    if (!(file->access & FILE_WRITE_DATA) || IsSentinel(ByteOffset, FILE_WRITE_TO_END_OF_FILE))
        offset = FileSize(file->fd);
    else if (ByteOffset && !IsSentinel(ByteOffset, FILE_USE_FILE_POINTER_POSITION)) {
        if (ByteOffset->QuadPart < 0)
            return STATUS_INVALID_PARAMETER;
        offset = static_cast<uint64_t>(ByteOffset->QuadPart);
    }
    // Writing past the end extends the file, and the gap reads as zeros. A zero length writes
    // nothing but still moves the position to the chosen offset.
    ssize_t n = Length ? ::pwrite(file->fd, Buffer, Length, static_cast<off_t>(offset)) : 0;
    if (n < 0)
        return STATUS_UNSUCCESSFUL;
    file->position = offset + static_cast<uint64_t>(n);
    // Information carries what the host accepted, which can be less than Length.
    Complete(IoStatusBlock, STATUS_SUCCESS, static_cast<ULONG_PTR>(n));
    return STATUS_SUCCESS;
}

NTSTATUS NTAPI ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                      PVOID FileInformation, ULONG Length,
                                      FILE_INFORMATION_CLASS FileInformationClass)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwQueryInformationFile");
    HandleEntry *entry = FindHandle(FileHandle, HandleKind::File);
    if (!entry)
        return STATUS_INVALID_HANDLE;
    if (!IoStatusBlock || !FileInformation)
        return STATUS_INVALID_PARAMETER;
    auto *file = static_cast<FileObject *>(entry->object);
    switch (FileInformationClass) {
    case FileStandardInformation: {
        if (Length < sizeof(FILE_STANDARD_INFORMATION))
            return STATUS_INFO_LENGTH_MISMATCH;
        // Built in a local and copied out, so the caller's buffer needs no particular alignment.
        FILE_STANDARD_INFORMATION info = {};
        uint64_t size = FileSize(file->fd);
        info.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
        // Rounds up to a multiple of 4096: 5000 gives 8192, 4096 stays 4096 and 0 stays 0.
        info.AllocationSize.QuadPart = static_cast<LONGLONG>((size + 4095) & ~uint64_t(4095));
        info.NumberOfLinks = 1;
        std::memcpy(FileInformation, &info, sizeof info);
        Complete(IoStatusBlock, STATUS_SUCCESS, sizeof info);
        return STATUS_SUCCESS;
    }
    case FilePositionInformation: {
        if (Length < sizeof(FILE_POSITION_INFORMATION))
            return STATUS_INFO_LENGTH_MISMATCH;
        FILE_POSITION_INFORMATION info;
        info.CurrentByteOffset.QuadPart = static_cast<LONGLONG>(file->position);
        std::memcpy(FileInformation, &info, sizeof info);
        Complete(IoStatusBlock, STATUS_SUCCESS, sizeof info);
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_INFO_CLASS;
    }
}

namespace
{

// Moves the file to the name the record gives. Every handle open on it
// follows it; nothing changes when the rename fails.
NTSTATUS RenameFile(FileObject *file, const VOID *information, ULONG length)
{
    // The record is a fixed head followed by the name. length must cover the head, or the later
    // length - kNameAt would wrap.
    constexpr ULONG kNameAt = offsetof(FILE_RENAME_INFORMATION, FileName);
    if (length < kNameAt)
        return STATUS_INFO_LENGTH_MISMATCH;
    FILE_RENAME_INFORMATION head;
    std::memcpy(&head, information, kNameAt);
    // FileNameLength counts bytes of UTF-16, so it must be even and fit in what follows the head.
    // An 8-character name takes 16 bytes.
    if (head.RootDirectory || head.FileNameLength == 0 || head.FileNameLength % 2 != 0 ||
        head.FileNameLength > length - kNameAt)
        return STATUS_INVALID_PARAMETER;
    if (!Deletes(file->access))
        return STATUS_ACCESS_DENIED;
    // The length alone bounds the name; no terminator is expected in the record.
    std::u16string name(head.FileNameLength / 2, u'\0');
    std::memcpy(name.data(), static_cast<const uint8_t *>(information) + kNameAt, head.FileNameLength);
    const std::string target = sim::sandbox::HostPath(name);
    if (target.empty())
        return STATUS_OBJECT_NAME_INVALID;
    // Must come before the existence test, where the file would collide with itself.
    if (target == file->hostPath)
        return STATUS_SUCCESS;
    std::error_code ec;
    const std::filesystem::path targetPath(target);
    if (!std::filesystem::is_directory(targetPath.parent_path(), ec))
        return STATUS_OBJECT_PATH_NOT_FOUND;
    if (std::filesystem::exists(targetPath, ec)) {
        if (!head.ReplaceIfExists)
            return STATUS_OBJECT_NAME_COLLISION;
        // A target that is open through any handle is not replaced, whatever its share mode.
        if (std::filesystem::is_directory(targetPath, ec) || OpenElsewhere(target, nullptr))
            return STATUS_ACCESS_DENIED;
    }
    if (InjectedFailure(FileRenameFailureCountdown()))
        return STATUS_UNEXPECTED_IO_ERROR;
    // A copy is needed: the loop below rewrites file->hostPath, and comparing with the field
    // itself would miss the handles after it.
    const std::string source = file->hostPath;
    if (std::rename(source.c_str(), target.c_str()) != 0)
        return STATUS_ACCESS_DENIED;
    for (FileObject *open : OpenFiles())
        if (open->hostPath == source)
            open->hostPath = target;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS NTAPI ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock, PVOID FileInformation,
                                    ULONG Length, FILE_INFORMATION_CLASS FileInformationClass)
{
    RequireIrqlAtMost(PASSIVE_LEVEL, "ZwSetInformationFile");
    HandleEntry *entry = FindHandle(FileHandle, HandleKind::File);
    if (!entry)
        return STATUS_INVALID_HANDLE;
    if (!IoStatusBlock || !FileInformation)
        return STATUS_INFO_LENGTH_MISMATCH;
    auto *file = static_cast<FileObject *>(entry->object);
    if (FileInformationClass == FileRenameInformation) {
        const NTSTATUS status = RenameFile(file, FileInformation, Length);
        // A failed rename leaves IoStatusBlock as it was.
        if (NT_SUCCESS(status))
            Complete(IoStatusBlock, status, 0);
        return status;
    }
    if (FileInformationClass == FileDispositionInformation) {
        if (Length < sizeof(FILE_DISPOSITION_INFORMATION))
            return STATUS_INFO_LENGTH_MISMATCH;
        if (!Deletes(file->access))
            return STATUS_ACCESS_DENIED;
        // FALSE withdraws an earlier mark. The value goes to all handles now open on the path, and
        // CloseFile acts on it.
        const bool remove = static_cast<const FILE_DISPOSITION_INFORMATION *>(FileInformation)->DeleteFile;
        for (FileObject *open : OpenFiles())
            if (open->hostPath == file->hostPath)
                open->deletePending = remove;
        Complete(IoStatusBlock, STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    }
    if (Length < sizeof(LARGE_INTEGER))
        return STATUS_INFO_LENGTH_MISMATCH;
    // The classes handled below carry a single 64-bit value, so one copy and one sign check serve
    // them both. An unknown class with a short buffer fails on its length first.
    LARGE_INTEGER value;
    std::memcpy(&value, FileInformation, sizeof value);
    if (value.QuadPart < 0)
        return STATUS_INVALID_PARAMETER;
    switch (FileInformationClass) {
    case FilePositionInformation:
        // May lie beyond the end: the next read there reports end of file, and a write extends the
        // file.
        file->position = static_cast<uint64_t>(value.QuadPart);
        break;
    case FileEndOfFileInformation:
        if (!(file->access & FILE_WRITE_DATA))
            return STATUS_ACCESS_DENIED;
        // Can grow the file as well as cut it, with zeros in the new part. No handle's position is
        // changed.
        if (::ftruncate(file->fd, static_cast<off_t>(value.QuadPart)) != 0)
            return STATUS_UNSUCCESSFUL;
        break;
    default:
        return STATUS_INVALID_INFO_CLASS;
    }
    Complete(IoStatusBlock, STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
}
