// Files of the sandbox: CreateFile, read, write, seek, size, delete, find
// and the search path. "c:\..." paths map into the per-run sandbox.
#define _FILE_OFFSET_BITS 64
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include "sim/sandbox.h"
#include "sim/win32_sim.h"

namespace simwin32::detail
{

// The File owns its descriptor and closes it here, so no other code may close fd. A negative fd
// means nothing was opened.
File::~File()
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace simwin32::detail

namespace
{

using simwin32::detail::File;
using simwin32::detail::Kind;

// The caller picks the fallback for codes the table doesn't hold. errno must be handed over before
// another call can change it.
DWORD ErrorFromErrno(int error, DWORD fallback)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EACCES:
    case EISDIR:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    default:
        return fallback;
    }
}

// Lets the callers tell a missing file from a missing directory: for "/s/a/b.txt" it asks whether
// "/s/a" is a directory. A path without a slash has no parent to test and gives false.
bool ParentExists(const std::string &hostPath)
{
    size_t cut = hostPath.rfind('/');
    if (cut == std::string::npos)
        return false;
    struct stat st;
    return ::stat(hostPath.substr(0, cut).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Shared by both CreateFile forms. It turns the access mask into open flags, checks the
// disposition against what stat found, opens, and wraps the descriptor in a File behind a new
// handle. Each failure sets the last error and returns INVALID_HANDLE_VALUE before a File is
// allocated.
HANDLE OpenHostFile(const std::string &hostPath, DWORD access, DWORD creation)
{
    if (hostPath.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    bool read = (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0;
    bool write = (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) != 0;
    // Appending counts only when general write access isn't asked for. With GENERIC_WRITE as well,
    // the file is written at its pointer; with append alone, O_APPEND sends each write to the end
    // wherever SetFilePointer moved.
    bool append = !write && (access & FILE_APPEND_DATA) != 0;
    // Keeps the descriptor from being inherited by a program the process executes.
    int flags = O_CLOEXEC;
    if (read && (write || append))
        flags |= O_RDWR;
    else if (write || append)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (append)
        flags |= O_APPEND;

    // The state before the open has to be read now: open with O_CREAT doesn't say whether it made
    // the file, and both the error codes and the final ERROR_ALREADY_EXISTS depend on it.
    struct stat st;
    bool exists = ::stat(hostPath.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    switch (creation) {
    case CREATE_NEW:
        if (exists) {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        // O_EXCL makes the creation atomic: a file that appears after the stat still fails the
        // open, with EEXIST, which becomes ERROR_FILE_EXISTS.
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        if (!exists) {
            SetLastError(ParentExists(hostPath) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        if (!exists) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        // O_TRUNC has no defined effect on a descriptor opened only for reading, so general write
        // access is required; append access alone doesn't pass.
        if (!write) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // Reached with a missing file only by the dispositions that create one. Without this check a
    // missing directory would come back from open as ENOENT and be reported as a missing file.
    if (!exists && !ParentExists(hostPath)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The mode applies only when the file is created, and the process umask still narrows it.
    int fd = ::open(hostPath.c_str(), flags, 0644);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno, ERROR_ACCESS_DENIED));
        return INVALID_HANDLE_VALUE;
    }
    File *file = new File;
    file->fd = fd;
    // The granted access is kept with the file so that ReadFile and WriteFile can refuse a call
    // before reaching the host. A handle opened with no data access has a read-only descriptor,
    // yet canRead stays false.
    file->canRead = read;
    file->canWrite = write;
    file->appendOnly = append;
    file->hostPath = hostPath;
    HANDLE h = simwin32::detail::InsertHandle(file);
    // The platform reports an existing file opened by the two "always"
    // dispositions through the last error.
    SetLastError(exists && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                  : ERROR_SUCCESS);
    return h;
}

// Sets the last error itself when the handle isn't a file's, so callers just return their own
// failure value.
File *FileOf(HANDLE h)
{
    File *file = simwin32::detail::Lookup<File>(h, Kind::File);
    if (file == nullptr)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Wildcard match of a lower-cased name: '*' any run, '?' one character;
// "*.*" matches every name, as on the platform.
bool WildcardMatch(const char *pattern, const char *name)
{
    // Taken literally the pattern would demand a dot and miss a name such as "readme".
    if (std::string(pattern) == "*.*")
        return true;
    // Where the latest '*' stands and where the name resumes after it. On a mismatch the star
    // takes one more character and matching restarts behind it. With "*ab" and "aab", the first
    // 'a' matches, 'b' fails against the second 'a', the star swallows one character and "ab" then
    // matches the rest. Earlier stars never need another try.
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name) {
        if (*pattern == '?' || *pattern == *name) {
            pattern++;
            name++;
        } else if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match an empty run, so "log*" accepts "log".
    while (*pattern == '*')
        pattern++;
    return *pattern == 0;
}

// The state behind a find handle: a list of names taken once by FindFirstFileA, and the index of
// the next one to report, which FindNextFileA carries on from.
struct Find : simwin32::detail::Object {
    Find() : Object(Kind::Find) {}
    std::string dir;
    std::vector<std::string> names;
    size_t next = 0;
};

// False when the entry can't be examined, for example because it was deleted after the names were
// listed; the callers then move on to the next name. The record is written only once stat has
// succeeded.
bool FillFindData(const std::string &dir, const std::string &name, LPWIN32_FIND_DATAA out)
{
    struct stat st;
    if (::stat((dir + "/" + name).c_str(), &st) != 0)
        return false;
    *out = WIN32_FIND_DATAA{};
    out->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    // The size is split into two 32-bit halves: 0x100000005 bytes give high 1 and low 5.
    // Directories report 0.
    out->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    out->nFileSizeLow = static_cast<DWORD>(size);
    // A name too long for cFileName is cut to leave room for the terminator, which copy doesn't
    // write.
    size_t n = std::min(name.size(), size_t(MAX_PATH - 1));
    name.copy(out->cFileName, n);
    out->cFileName[n] = 0;
    return true;
}

// Directories count as existing too; an empty path, one with no host counterpart, doesn't.
bool HostExists(const std::string &hostPath)
{
    struct stat st;
    return !hostPath.empty() && ::stat(hostPath.c_str(), &st) == 0;
}

// "c:\app\x.exe" gives "c:\app", without the trailing backslash; a path with no backslash gives an
// empty string.
std::u16string DirectoryOf(const std::u16string &path)
{
    size_t cut = path.rfind(u'\\');
    return cut == std::u16string::npos ? std::u16string() : path.substr(0, cut);
}

} // namespace

extern "C" {

// The share mode, security attributes, flags and template handle have no effect here; only the
// name, access and disposition reach OpenHostFile.
WINBASEAPI HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD, HANDLE)
{
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return OpenHostFile(sim::sandbox::HostPath(std::string(lpFileName)), dwDesiredAccess,
                        dwCreationDisposition);
}

// Hands the UTF-16 name straight to its own HostPath overload instead of passing through
// CreateFileA.
WINBASEAPI HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD, HANDLE)
{
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return OpenHostFile(sim::sandbox::HostPath(std::u16string(lpFileName)), dwDesiredAccess,
                        dwCreationDisposition);
}

WINBASEAPI BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED)
{
    // Cleared before any check, so a failing call reports zero bytes even for a bad handle.
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    File *file = FileOf(hFile);
    if (file == nullptr)
        return FALSE;
    // A null buffer is accepted when no bytes are asked for. The access is judged first in
    // choosing the error.
    if (!file->canRead || (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
        SetLastError(file->canRead ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    // read may return less than asked, so it is repeated until the request is filled or the file
    // ends. A call interrupted by a signal is simply made again.
    while (done < nNumberOfBytesToRead) {
        ssize_t n = ::read(file->fd, static_cast<uint8_t *>(lpBuffer) + done, nNumberOfBytesToRead - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (n == 0)
            break; // end of file: success with fewer bytes
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = done;
    return TRUE;
}

WINBASEAPI BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED)
{
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    File *file = FileOf(hFile);
    if (file == nullptr)
        return FALSE;
    // Either kind of write access will do; O_APPEND on the descriptor takes care of where
    // append-only data lands.
    if (!(file->canWrite || file->appendOnly) || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) {
        SetLastError(file->canWrite || file->appendOnly ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return FALSE;
    }
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        ssize_t n =
            ::write(file->fd, static_cast<const uint8_t *>(lpBuffer) + done, nNumberOfBytesToWrite - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of zero counts as failure too, since repeating a write that makes no progress
        // could loop forever.
        if (n <= 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = done;
    return TRUE;
}

WINBASEAPI DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                       DWORD dwMoveMethod)
{
    File *file = FileOf(hFile);
    if (file == nullptr)
        return INVALID_SET_FILE_POINTER;
    // With a high part the two halves form one signed 64-bit distance: high -1 and low -16 make
    // -16. The casts to uint32_t keep the low half's sign from spilling into the high half.
    // Without a high part the low value is signed by itself, so 0x80000000 moves back 2 GiB,
    // whereas with a high part of 0 it moves forward.
    int64_t distance = lpDistanceToMoveHigh
                           ? static_cast<int64_t>((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) |
                                                  uint32_t(lDistanceToMove))
                           : int64_t(lDistanceToMove);
    int64_t base;
    if (dwMoveMethod == FILE_BEGIN) {
        base = 0;
    } else if (dwMoveMethod == FILE_CURRENT) {
        base = ::lseek(file->fd, 0, SEEK_CUR);
    } else if (dwMoveMethod == FILE_END) {
        struct stat st;
        base = ::fstat(file->fd, &st) == 0 ? st.st_size : -1;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    int64_t target = base + distance;
    // Without a high pointer the caller could not receive a position above 4 GiB - 1, so such a
    // move is refused before the file position changes.
    if (base < 0 || target < 0 || (lpDistanceToMoveHigh == nullptr && target > 0xFFFFFFFFll)) {
        SetLastError(target < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // The target is already absolute, whatever the move method. It may lie past the end; the file
    // grows only when something is written there.
    if (::lseek(file->fd, target, SEEK_SET) < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // The same variable brings in the high half of the distance and takes back the high half of
    // the new position.
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = static_cast<LONG>(target >> 32);
    SetLastError(NO_ERROR); // a position whose low word is all ones is no error
    return static_cast<DWORD>(target);
}

WINBASEAPI BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize)
{
    File *file = FileOf(hFile);
    struct stat st;
    // The order matters: fstat runs only with a valid file and a place for the result. FileOf has
    // already set the error for a bad handle, so only the other failures set one here.
    if (file == nullptr || lpFileSize == nullptr || ::fstat(file->fd, &st) != 0) {
        if (file)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

WINBASEAPI DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(hFile, &size))
        return INVALID_FILE_SIZE;
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(size.u.HighPart);
    // A size whose low half is 0xFFFFFFFF looks like INVALID_FILE_SIZE; the cleared last error
    // tells the caller it is a real size.
    SetLastError(NO_ERROR);
    return size.u.LowPart;
}

WINBASEAPI BOOL WINAPI CloseHandle(HANDLE hObject)
{
    using simwin32::detail::CloseTypedHandle;
    // Each kind is tried in turn until one accepts the handle. Find handles aren't among them and
    // must go to FindClose.
    if (CloseTypedHandle(hObject, Kind::File) || CloseTypedHandle(hObject, Kind::Mapping) ||
        CloseTypedHandle(hObject, Kind::Event) || CloseTypedHandle(hObject, Kind::Mutex) ||
        CloseTypedHandle(hObject, Kind::Thread))
        return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

WINBASEAPI BOOL WINAPI DeleteFileA(LPCSTR lpFileName)
{
    std::string host = lpFileName ? sim::sandbox::HostPath(std::string(lpFileName)) : std::string();
    struct stat st;
    // A null name and one that maps to no host path both end up as an empty string and are
    // reported as a missing file.
    if (host.empty() || ::stat(host.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (S_ISDIR(st.st_mode) || ::unlink(host.c_str()) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

WINBASEAPI BOOL WINAPI DeleteFileW(LPCWSTR lpFileName)
{
    // The narrowed temporary lives until the whole call has returned, so its c_str() stays valid
    // inside DeleteFileA. Null is passed on for that function to reject.
    return DeleteFileA(lpFileName ? simwin32::detail::Narrow(lpFileName).c_str() : nullptr);
}

WINBASEAPI HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData)
{
    if (lpFileName == nullptr || lpFindFileData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = lpFileName;
    size_t cut = path.find_last_of("\\/");
    // The separator stays with the directory, so "c:\*.txt" searches "c:\" rather than a bare
    // "c:". A path ending in a separator leaves an empty pattern and fails below.
    std::string dirPart = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    std::string pattern = simwin32::detail::Lower(cut == std::string::npos ? path : path.substr(cut + 1));
    // A pattern without a directory searches the root of drive c.
    std::string hostDir = sim::sandbox::HostPath(dirPart.empty() ? std::string("c:\\") : dirPart);
    if (pattern.empty() || hostDir.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    Find *find = new Find;
    find->dir = hostDir;
    // A directory that can't be opened leaves the list empty and so ends as ERROR_FILE_NOT_FOUND.
    // All names are gathered now, which keeps files created or deleted during the search from
    // disturbing the enumeration.
    if (DIR *dir = ::opendir(hostDir.c_str())) {
        while (dirent *entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && WildcardMatch(pattern.c_str(), name.c_str()))
                find->names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes the results repeatable.
    std::sort(find->names.begin(), find->names.end());
    while (find->next < find->names.size()) {
        // next moves on even when the entry is skipped, so FindNextFileA starts right behind the
        // one reported here.
        if (FillFindData(find->dir, find->names[find->next++], lpFindFileData))
            return simwin32::detail::InsertHandle(find);
    }
    // No handle was made for this search, so it is freed here; after InsertHandle, FindClose is
    // what ends it.
    delete find;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

WINBASEAPI BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData)
{
    Find *find = simwin32::detail::Lookup<Find>(hFindFile, Kind::Find);
    if (find == nullptr || lpFindFileData == nullptr) {
        SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    while (find->next < find->names.size()) {
        if (FillFindData(find->dir, find->names[find->next++], lpFindFileData))
            return TRUE;
    }
    // The handle stays open at the end of the list, and further calls fail the same way until
    // FindClose.
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
}

WINBASEAPI BOOL WINAPI FindClose(HANDLE hFindFile)
{
    if (simwin32::detail::CloseTypedHandle(hFindFile, Kind::Find))
        return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// Builds the full list of candidate paths first, then returns the first one that exists, so the
// order of the directories decides between files of the same name.
WINBASEAPI DWORD WINAPI SearchPathW(LPCWSTR lpPath, LPCWSTR lpFileName, LPCWSTR lpExtension,
                                    DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR *lpFilePart)
{
    if (lpFileName == nullptr || *lpFileName == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string name = lpFileName;
    size_t lastSep = name.rfind(u'\\');
    // The dot is looked for only from the last backslash on, so in "c:\v1.2\tool" the directory's
    // dot doesn't count and the extension is still added. lpExtension is appended as given and
    // must bring its own dot.
    bool hasExtension =
        name.find(u'.', lastSep == std::u16string::npos ? 0 : lastSep) != std::u16string::npos;
    if (lpExtension && !hasExtension)
        name += lpExtension;

    std::vector<std::u16string> candidates;
    // A drive letter or a leading double backslash makes the name stand by itself, and lpPath is
    // then ignored.
    bool absolute = name.size() >= 2 && (name[1] == u':' || (name[0] == u'\\' && name[1] == u'\\'));
    if (absolute) {
        candidates.push_back(name);
    } else {
        std::vector<std::u16string> dirs;
        if (lpPath) {
            std::u16string list = lpPath;
            size_t start = 0;
            // Splits the list at semicolons and skips empty entries. "c:\a;;c:\b" gives pieces at
            // 0 to 4 and 6 to 10, with the empty one at 5 dropped; start then becomes 11, past the
            // size of 10, and the loop ends.
            while (start <= list.size()) {
                size_t end = list.find(u';', start);
                if (end == std::u16string::npos)
                    end = list.size();
                if (end > start)
                    dirs.push_back(list.substr(start, end - start));
                start = end + 1;
            }
        } else {
            // Without a path list the search goes through the program's own directory, the system
            // directory and the Windows directory, in that order.
            dirs.push_back(DirectoryOf(simwin32::ModulePath()));
            char16_t system[MAX_PATH];
            if (GetSystemDirectoryW(system, MAX_PATH))
                dirs.push_back(system);
            dirs.push_back(u"c:\\windows");
        }
        for (std::u16string dir : dirs) {
            // Adds the separator only where it is missing; an empty directory leaves the name as
            // it was.
            if (!dir.empty() && dir.back() != u'\\')
                dir += u'\\';
            candidates.push_back(dir + name);
        }
    }
    for (const std::u16string &candidate : candidates) {
        if (!HostExists(sim::sandbox::HostPath(candidate)))
            continue;
        DWORD length = static_cast<DWORD>(candidate.size());
        // The buffer must hold the terminator as well: "c:\a\b.dll" has 10 characters, so a buffer
        // of 10 gets the answer 11 and stays untouched, while one of 11 is filled and the answer
        // is 10. A result larger than nBufferLength thus tells the caller to retry with more room.
        if (lpBuffer == nullptr || nBufferLength <= length)
            return length + 1; // room needed, with the terminator
        candidate.copy(lpBuffer, length);
        lpBuffer[length] = 0;
        if (lpFilePart) {
            // The file part points into the caller's own buffer, just behind the last backslash,
            // and is valid only as long as that buffer.
            size_t sep = candidate.rfind(u'\\');
            *lpFilePart = lpBuffer + (sep == std::u16string::npos ? 0 : sep + 1);
        }
        return length;
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
}

} // extern "C"
