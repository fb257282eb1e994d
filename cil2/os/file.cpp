// File objects: a Win32 file with an optional mapping of its bytes, in the
// six open modes of the layer.
#include <cstring>
#include "os/os.h"
#include "windows.h"

namespace
{

struct ModeRow {
    DWORD access;       // without a mapping
    DWORD mappedAccess; // with a mapping
    DWORD creation;
    DWORD protection;
    DWORD viewAccess;
};

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

// Rows for modes 1 to 5 (mode 6 opens no file).
constexpr ModeRow kModes[] = {
    {GENERIC_READ, GENERIC_READ, OPEN_EXISTING, PAGE_READONLY, FILE_MAP_READ},
    {GENERIC_WRITE, kReadWrite, OPEN_ALWAYS, PAGE_READWRITE, FILE_MAP_WRITE},
    {kReadWrite, kReadWrite, OPEN_ALWAYS, PAGE_READWRITE, FILE_MAP_ALL_ACCESS},
    {FILE_APPEND_DATA, kReadWrite, OPEN_ALWAYS, PAGE_READWRITE, FILE_MAP_WRITE},
    {GENERIC_WRITE, kReadWrite, CREATE_ALWAYS, PAGE_READWRITE, FILE_MAP_WRITE},
};

bool Mapped(const __CilFile *file)
{
    return file->view != nullptr;
}

} // namespace

__CilFile *osOpenFile(const char *name, uint32_t mode, uint32_t mappingSize)
{
    if (name == nullptr || mode < kOsFileRead || mode > kOsFileNamedMapping)
        return nullptr;
    if (mode == kOsFileRead && mappingSize == 0) {
        mappingSize = osGetFileSizeByName(name);
        if (mappingSize == 0)
            return nullptr; // missing or empty: nothing to map
    }
    if (mode == kOsFileNamedMapping && mappingSize == 0)
        return nullptr; // a named section is opened only to be mapped

    void *block = nullptr;
    if (osAllocMem(sizeof(__CilFile), kTagGeneral, &block) != kOsOk)
        return nullptr;
    __CilFile *file = static_cast<__CilFile *>(block);
    file->mode = mode;

    if (mode == kOsFileNamedMapping) {
        file->mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
        if (file->mapping)
            file->view = MapViewOfFile(file->mapping, FILE_MAP_ALL_ACCESS, 0, 0, mappingSize);
    } else {
        const ModeRow &row = kModes[mode - 1];
        HANDLE h = CreateFileA(name, mappingSize ? row.mappedAccess : row.access, FILE_SHARE_READ, nullptr,
                               row.creation, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            file->file = h;
            if (mappingSize == 0) {
                return file; // plain file; mode 4 appends, truncating nothing
            }
            file->mapping = CreateFileMappingA(h, nullptr, row.protection, 0, mappingSize, nullptr);
            if (file->mapping)
                file->view = MapViewOfFile(file->mapping, row.viewAccess, 0, 0, mappingSize);
        }
    }
    if (file->view == nullptr) {
        osCloseFile(file);
        return nullptr;
    }
    file->mappedSize = mappingSize;
    return file;
}

uint32_t osCloseFile(__CilFile *file)
{
    if (file == nullptr)
        return 0;
    if (file->view)
        UnmapViewOfFile(file->view);
    if (file->mapping)
        CloseHandle(file->mapping);
    if (file->file)
        CloseHandle(file->file);
    osFreeMem(file);
    return 1;
}

uint32_t osReadFile(__CilFile *file, uint32_t offset, uint32_t count, void *dest)
{
    if (file == nullptr || (dest == nullptr && count != 0))
        return 0;
    if (Mapped(file)) {
        if (offset >= file->mappedSize)
            return 0;
        uint32_t n = count < file->mappedSize - offset ? count : file->mappedSize - offset;
        std::memcpy(dest, static_cast<const uint8_t *>(file->view) + offset, n);
        return n;
    }
    if (file->file == nullptr || offset > GetFileSize(file->file, nullptr))
        return 0;
    SetFilePointer(file->file, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
    DWORD read = 0;
    if (!ReadFile(file->file, dest, count, &read, nullptr))
        return 0;
    return read;
}

uint32_t osWriteFile(__CilFile *file, uint32_t offset, uint32_t count, const void *source)
{
    // A file opened for reading has a read-only handle and view.
    if (file == nullptr || source == nullptr || file->mode == kOsFileRead)
        return 0;
    if (count == 0)
        count = static_cast<uint32_t>(std::strlen(static_cast<const char *>(source)));
    if (Mapped(file)) {
        if (uint64_t(offset) + count > file->mappedSize)
            return 0;
        std::memcpy(static_cast<uint8_t *>(file->view) + offset, source, count);
        return 1;
    }
    if (file->file == nullptr)
        return 0;
    if (file->mode != kOsFileAppend)
        SetFilePointer(file->file, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
    DWORD written = 0;
    return WriteFile(file->file, source, count, &written, nullptr) ? 1 : 0;
}

void *osGetFileView(__CilFile *file)
{
    return file ? file->view : nullptr;
}

uint32_t osGetFileSize(__CilFile *file)
{
    if (file == nullptr || file->file == nullptr)
        return 0;
    DWORD size = GetFileSize(file->file, nullptr);
    return size == INVALID_FILE_SIZE ? 0 : size;
}

uint32_t osGetFileSizeByName(const char *name)
{
    if (name == nullptr)
        return 0;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(name, &data);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    FindClose(find);
    return data.nFileSizeLow;
}

uint32_t osWriteFileMapped(const char *name, const void *data, uint32_t count, uint32_t append)
{
    if (name == nullptr)
        return 0;
    if (count == 0 && data)
        count = static_cast<uint32_t>(std::strlen(static_cast<const char *>(data)));
    HANDLE h = CreateFileA(name, kReadWrite, FILE_SHARE_READ, nullptr, append ? OPEN_EXISTING : CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    uint32_t existing = append ? GetFileSize(h, nullptr) : 0;
    uint32_t result = 0;
    if (existing != INVALID_FILE_SIZE && uint64_t(existing) + count <= 0xFFFFFFFFu) {
        HANDLE mapping = CreateFileMappingA(h, nullptr, PAGE_READWRITE, 0, existing + count, nullptr);
        if (mapping) {
            void *view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, existing + count);
            if (view) {
                if (data && count)
                    std::memcpy(static_cast<uint8_t *>(view) + existing, data, count);
                UnmapViewOfFile(view);
                result = 1;
            }
            CloseHandle(mapping);
        }
    }
    CloseHandle(h);
    return result;
}

__CilFile *osOpenDxvaLog()
{
    // Created anew (cut to length 0), then written as an append-mode file.
    __CilFile *file = osOpenFile("c:\\qxdxva.log", kOsFileCreate, 0);
    if (file)
        file->mode = kOsFileAppend;
    return file;
}
