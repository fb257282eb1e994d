// File mappings and named sections. Every section is backed by a host file
// (the mapped file itself, or an unlinked file of the sandbox for a section
// without one), so every view of it is a shared host mapping and views, reads
// and writes all see the same bytes.
#define _FILE_OFFSET_BITS 64
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include "files.h"
#include "sim/sandbox.h"

namespace
{

using simwin32::detail::File;
using simwin32::detail::Kind;

constexpr uint64_t kAllocationGranularity = 0x10000;

struct Section {
    ~Section()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    uint64_t size = 0;
    bool writable = false;
    std::string name;
};

struct Mapping : simwin32::detail::Object {
    Mapping() : Object(Kind::Mapping) {}
    std::shared_ptr<Section> section;
};

struct View {
    std::shared_ptr<Section> section; // a view keeps its section alive
    size_t length = 0;
};

struct MappingState {
    std::mutex lock;
    std::map<std::string, std::weak_ptr<Section>> named;
    std::map<uintptr_t, View> views;
    uint32_t anonymousSerial = 0;
};

MappingState &MappingGlobals()
{
    static MappingState *state = new MappingState;
    return *state;
}

HANDLE InsertMapping(std::shared_ptr<Section> section)
{
    Mapping *mapping = new Mapping;
    mapping->section = std::move(section);
    return simwin32::detail::InsertHandle(mapping);
}

int AnonymousBackingFile(uint64_t size)
{
    MappingState &s = MappingGlobals();
    std::string path = sim::sandbox::Root() + "/.section-" + std::to_string(++s.anonymousSerial);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    ::unlink(path.c_str());
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

extern "C" {

WINBASEAPI HANDLE WINAPI CreateFileMappingA(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect,
                                            DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCSTR lpName)
{
    MappingState &s = MappingGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    std::string name = lpName ? lpName : "";
    if (!name.empty()) {
        auto it = s.named.find(name);
        if (it != s.named.end()) {
            if (std::shared_ptr<Section> existing = it->second.lock()) {
                HANDLE h = InsertMapping(existing);
                SetLastError(ERROR_ALREADY_EXISTS);
                return h;
            }
            s.named.erase(it);
        }
    }
    bool writable =
        flProtect == PAGE_READWRITE || flProtect == PAGE_EXECUTE_READWRITE || flProtect == PAGE_WRITECOPY;
    if (!writable && flProtect != PAGE_READONLY && flProtect != PAGE_EXECUTE_READ) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    uint64_t size = (uint64_t(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    auto section = std::make_shared<Section>();
    section->writable = writable;
    section->name = name;
    if (hFile == INVALID_HANDLE_VALUE) {
        if (size == 0 || size > 0x7FF00000u) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        section->fd = AnonymousBackingFile(size);
        if (section->fd < 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    } else {
        File *file = simwin32::detail::Lookup<File>(hFile, Kind::File);
        if (file == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        if (!file->canRead || (flProtect == PAGE_READWRITE && !file->canWrite)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        struct stat st;
        if (::fstat(file->fd, &st) != 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        uint64_t fileSize = static_cast<uint64_t>(st.st_size);
        if (size == 0)
            size = fileSize;
        if (size == 0) {
            SetLastError(ERROR_FILE_INVALID); // an empty file cannot be mapped whole
            return nullptr;
        }
        if (size > fileSize) {
            // A writable section larger than its file grows the file.
            if (!file->canWrite || flProtect != PAGE_READWRITE ||
                ::ftruncate(file->fd, static_cast<off_t>(size)) != 0) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
        }
        section->fd = ::dup(file->fd);
        if (section->fd < 0) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    section->size = size;
    if (!name.empty())
        s.named[name] = section;
    HANDLE h = InsertMapping(section);
    SetLastError(ERROR_SUCCESS);
    return h;
}

WINBASEAPI HANDLE WINAPI OpenFileMappingA(DWORD, BOOL, LPCSTR lpName)
{
    MappingState &s = MappingGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    if (lpName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto it = s.named.find(lpName);
    std::shared_ptr<Section> section = it == s.named.end() ? nullptr : it->second.lock();
    if (section == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return InsertMapping(section);
}

WINBASEAPI LPVOID WINAPI MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess,
                                       DWORD dwFileOffsetHigh, DWORD dwFileOffsetLow,
                                       SIZE_T dwNumberOfBytesToMap)
{
    Mapping *mapping = simwin32::detail::Lookup<Mapping>(hFileMappingObject, Kind::Mapping);
    if (mapping == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::shared_ptr<Section> section = mapping->section;
    uint64_t offset = (uint64_t(dwFileOffsetHigh) << 32) | dwFileOffsetLow;
    if (offset % kAllocationGranularity) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    if (offset >= section->size) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    uint64_t length = dwNumberOfBytesToMap ? dwNumberOfBytesToMap : section->size - offset;
    if (offset + length > section->size) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    bool copy = (dwDesiredAccess & FILE_MAP_COPY) && !(dwDesiredAccess & FILE_MAP_WRITE);
    bool write = (dwDesiredAccess & FILE_MAP_WRITE) || copy;
    if ((dwDesiredAccess & FILE_MAP_WRITE) && !section->writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    void *base = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ | (write ? PROT_WRITE : 0),
                        copy ? MAP_PRIVATE : MAP_SHARED, section->fd, static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    MappingState &s = MappingGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    s.views[reinterpret_cast<uintptr_t>(base)] = View{section, static_cast<size_t>(length)};
    return base;
}

WINBASEAPI BOOL WINAPI UnmapViewOfFile(LPCVOID lpBaseAddress)
{
    View view;
    {
        MappingState &s = MappingGlobals();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = s.views.find(reinterpret_cast<uintptr_t>(lpBaseAddress));
        if (it == s.views.end()) {
            SetLastError(ERROR_INVALID_ADDRESS);
            return FALSE;
        }
        view = it->second;
        s.views.erase(it);
    }
    ::munmap(const_cast<void *>(lpBaseAddress), view.length);
    return TRUE;
}

} // extern "C"

namespace simwin32::detail
{

void ResetFiles()
{
    MappingState &s = MappingGlobals();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto &entry : s.views)
        ::munmap(reinterpret_cast<void *>(entry.first), entry.second.length);
    s.views.clear();
    s.named.clear();
}

} // namespace simwin32::detail
