// Resources of a module: the blobs the resource compiler puts in the
// module's ".rsrc" section, found through the section headers of the
// module's file (never through an export). Each blob is a resource directory
// by type, name and language with its data entries.
//
// Input policy: a blob is read only inside its own length and the section's
// bounds; a directory entry, name or data entry that points outside them
// ends the search as "not found". Handles given back (HRSRC) are remembered,
// so LoadResource and SizeofResource refuse anything else.
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>
#include "handles.h"

namespace
{

struct ResourceDirectory {
    DWORD Characteristics;
    DWORD TimeDateStamp;
    WORD MajorVersion;
    WORD MinorVersion;
    WORD NumberOfNamedEntries;
    WORD NumberOfIdEntries;
};
struct ResourceDirectoryEntry {
    DWORD Name;         // high bit: offset of a counted name; else an id
    DWORD OffsetToData; // high bit: offset of a directory; else of a data entry
};
struct ResourceDataEntry {
    DWORD OffsetToData;
    DWORD Size;
    DWORD CodePage;
    DWORD Reserved;
};
struct BlobHeader {
    char magic[4]; // "QXRS"
    DWORD length;
    DWORD directory;
    DWORD reserved;
};
static_assert(sizeof(ResourceDirectory) == 16 && sizeof(ResourceDirectoryEntry) == 8 &&
                  sizeof(ResourceDataEntry) == 16 && sizeof(BlobHeader) == 16,
              "resource directory layout");

constexpr DWORD kHighBit = 0x80000000u;
constexpr WORD kDefaultLanguage = 0x0409;

struct Span {
    const uint8_t *data = nullptr;
    size_t size = 0;
};

// A found resource: its data entry and the blob that holds it.
struct Found {
    Span blob;
    const ResourceDataEntry *entry;
};

struct ResourceState {
    std::mutex lock;
    std::map<std::string, Span> sections; // by the module's host file and base
    std::map<const void *, Found> handles;
};

ResourceState &Resources()
{
    static ResourceState *state = new ResourceState;
    return *state;
}

struct ModuleQuery {
    uintptr_t base = 0;
    bool main = false;
    bool found = false;
    uintptr_t address = 0;
    std::string file;
};

int MatchModule(dl_phdr_info *info, size_t, void *data)
{
    auto *q = static_cast<ModuleQuery *>(data);
    const bool isMain = !info->dlpi_name || !info->dlpi_name[0];
    if ((q->main && isMain) || (!q->main && info->dlpi_addr == q->base)) {
        q->found = true;
        q->address = info->dlpi_addr;
        q->file = isMain ? "/proc/self/exe" : info->dlpi_name;
        return 1;
    }
    return 0;
}

bool ReadAt(int fd, void *out, size_t size, uint64_t offset)
{
    return ::pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The resource section of a loaded object, from its file's section headers.
Span SectionOf(const std::string &file, uintptr_t address)
{
    Span none;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return none;
    Span result;
    Elf32_Ehdr eh;
    if (ReadAt(fd, &eh, sizeof eh, 0) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
        eh.e_ident[EI_CLASS] == ELFCLASS32 && eh.e_shentsize == sizeof(Elf32_Shdr) && eh.e_shstrndx < eh.e_shnum) {
        std::vector<Elf32_Shdr> sh(eh.e_shnum);
        if (ReadAt(fd, sh.data(), sh.size() * sizeof(Elf32_Shdr), eh.e_shoff)) {
            const Elf32_Shdr &names = sh[eh.e_shstrndx];
            std::vector<char> strings(names.sh_size + 1, 0);
            if (names.sh_size < (16u << 20) && ReadAt(fd, strings.data(), names.sh_size, names.sh_offset)) {
                for (const Elf32_Shdr &s : sh) {
                    if (s.sh_name < names.sh_size && std::strcmp(&strings[s.sh_name], ".rsrc") == 0 &&
                        (s.sh_flags & SHF_ALLOC) && s.sh_type == SHT_PROGBITS) {
                        result.data = reinterpret_cast<const uint8_t *>(address + s.sh_addr);
                        result.size = s.sh_size;
                        break;
                    }
                }
            }
        }
    }
    ::close(fd);
    return result;
}

Span ModuleSection(HMODULE module)
{
    ModuleQuery q;
    q.base = reinterpret_cast<uintptr_t>(module);
    q.main = module == nullptr || module == simwin32::detail::ExecutableModule();
    dl_iterate_phdr(MatchModule, &q);
    if (!q.found)
        return {};
    ResourceState &s = Resources();
    const std::string key = q.file + "@" + std::to_string(q.address);
    auto it = s.sections.find(key);
    if (it != s.sections.end())
        return it->second;
    Span section = SectionOf(q.file, q.address);
    s.sections[key] = section;
    return section;
}

// A reference to a type or name: an id, or a name compared without case
// ("#123" is the id 123).
struct Key {
    bool isId;
    WORD id;
    std::u16string name;
};

Key KeyOf(LPCSTR value)
{
    if (IS_INTRESOURCE(value))
        return {true, static_cast<WORD>(reinterpret_cast<uintptr_t>(value)), {}};
    if (value[0] == '#') {
        unsigned long id = std::strtoul(value + 1, nullptr, 10);
        return {true, static_cast<WORD>(id), {}};
    }
    std::u16string name;
    for (const char *p = value; *p; p++) {
        char c = *p;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        name.push_back(static_cast<unsigned char>(c));
    }
    return {false, 0, name};
}

template <typename T> const T *At(Span blob, DWORD offset)
{
    if (offset > blob.size || blob.size - offset < sizeof(T) || offset % alignof(T) != 0)
        return nullptr;
    return reinterpret_cast<const T *>(blob.data + offset);
}

bool EntryMatches(Span blob, const ResourceDirectoryEntry &e, const Key &key)
{
    if (key.isId)
        return !(e.Name & kHighBit) && e.Name == key.id;
    if (!(e.Name & kHighBit))
        return false;
    const WORD *length = At<WORD>(blob, e.Name & ~kHighBit);
    if (!length || *length != key.name.size())
        return false;
    const size_t offset = (e.Name & ~kHighBit) + 2;
    if (blob.size - offset < key.name.size() * 2)
        return false;
    return std::memcmp(blob.data + offset, key.name.data(), key.name.size() * 2) == 0;
}

// The entries of the directory at 'offset', or null when it does not fit.
const ResourceDirectoryEntry *Entries(Span blob, DWORD offset, size_t *count)
{
    const ResourceDirectory *dir = At<ResourceDirectory>(blob, offset);
    if (!dir)
        return nullptr;
    const size_t n = size_t{dir->NumberOfNamedEntries} + dir->NumberOfIdEntries;
    if ((blob.size - offset - sizeof(ResourceDirectory)) / sizeof(ResourceDirectoryEntry) < n)
        return nullptr;
    *count = n;
    return reinterpret_cast<const ResourceDirectoryEntry *>(blob.data + offset + sizeof(ResourceDirectory));
}

// The subdirectory of 'key' in the directory at 'offset', or 0.
DWORD Subdirectory(Span blob, DWORD offset, const Key &key)
{
    size_t n = 0;
    const ResourceDirectoryEntry *e = Entries(blob, offset, &n);
    for (size_t i = 0; e && i < n; i++)
        if ((e[i].OffsetToData & kHighBit) && EntryMatches(blob, e[i], key))
            return e[i].OffsetToData & ~kHighBit;
    return 0;
}

const ResourceDataEntry *DataEntry(Span blob, const ResourceDirectoryEntry &e)
{
    if (e.OffsetToData & kHighBit)
        return nullptr;
    const ResourceDataEntry *data = At<ResourceDataEntry>(blob, e.OffsetToData);
    if (!data || data->OffsetToData > blob.size || blob.size - data->OffsetToData < data->Size)
        return nullptr;
    return data;
}

// A language from the directory of languages. Asked for one: that one, its
// primary language with the neutral sub-language, or the neutral language.
// Otherwise: the neutral language, the user's default, its primary
// language, else the first there is.
const ResourceDataEntry *PickLanguage(Span blob, DWORD offset, bool asked, WORD language)
{
    size_t n = 0;
    const ResourceDirectoryEntry *e = Entries(blob, offset, &n);
    if (!e)
        return nullptr;
    const WORD wanted = asked ? language : kDefaultLanguage;
    const WORD askedOrder[] = {wanted, static_cast<WORD>(wanted & 0x3FF), 0};
    const WORD defaultOrder[] = {0, wanted, static_cast<WORD>(wanted & 0x3FF)};
    for (WORD candidate : asked ? askedOrder : defaultOrder)
        for (size_t i = 0; i < n; i++)
            if (!(e[i].Name & kHighBit) && e[i].Name == candidate)
                if (const ResourceDataEntry *d = DataEntry(blob, e[i]))
                    return d;
    for (size_t i = 0; !asked && i < n; i++)
        if (const ResourceDataEntry *d = DataEntry(blob, e[i]))
            return d;
    return nullptr;
}

HRSRC FindResourceEntry(HMODULE module, LPCSTR type, LPCSTR name, bool asked, WORD language)
{
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const Key typeKey = KeyOf(type), nameKey = KeyOf(name);
    ResourceState &s = Resources();
    std::lock_guard<std::mutex> guard(s.lock);
    const Span section = ModuleSection(module);
    DWORD error = ERROR_RESOURCE_DATA_NOT_FOUND;
    // The blobs follow each other, each aligned to 8 bytes.
    for (size_t at = 0; section.data && at + sizeof(BlobHeader) <= section.size;) {
        const auto *header = reinterpret_cast<const BlobHeader *>(section.data + at);
        if (std::memcmp(header->magic, "QXRS", 4) != 0) {
            at += 8; // padding between blobs
            continue;
        }
        if (header->length < sizeof(BlobHeader) || header->length > section.size - at)
            break;
        const Span blob{section.data + at, header->length};
        at += (header->length + 7u) & ~size_t{7};
        const DWORD types = header->directory;
        const DWORD names = Subdirectory(blob, types, typeKey);
        if (!names)
            continue;
        error = ERROR_RESOURCE_NAME_NOT_FOUND;
        const DWORD languages = Subdirectory(blob, names, nameKey);
        if (!languages)
            continue;
        error = ERROR_RESOURCE_LANG_NOT_FOUND;
        if (const ResourceDataEntry *d = PickLanguage(blob, languages, asked, language)) {
            s.handles[d] = {blob, d};
            return reinterpret_cast<HRSRC>(const_cast<ResourceDataEntry *>(d));
        }
    }
    if (!section.data)
        error = ERROR_RESOURCE_DATA_NOT_FOUND;
    else if (error == ERROR_RESOURCE_DATA_NOT_FOUND)
        error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    SetLastError(error);
    return nullptr;
}

bool Lookup(HRSRC handle, Found *out)
{
    ResourceState &s = Resources();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.handles.find(handle);
    if (it == s.handles.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    *out = it->second;
    return true;
}

} // namespace

extern "C" {

WINBASEAPI HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType)
{
    return FindResourceEntry(hModule, lpType, lpName, false, 0);
}

WINBASEAPI HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage)
{
    return FindResourceEntry(hModule, lpType, lpName, wLanguage != 0, wLanguage);
}

WINBASEAPI HGLOBAL WINAPI LoadResource(HMODULE, HRSRC hResInfo)
{
    Found found;
    if (!Lookup(hResInfo, &found))
        return nullptr;
    return const_cast<uint8_t *>(found.blob.data + found.entry->OffsetToData);
}

WINBASEAPI LPVOID WINAPI LockResource(HGLOBAL hResData)
{
    return hResData; // resources stay where the module keeps them
}

WINBASEAPI DWORD WINAPI SizeofResource(HMODULE, HRSRC hResInfo)
{
    Found found;
    return Lookup(hResInfo, &found) ? found.entry->Size : 0;
}

WINBASEAPI BOOL WINAPI FreeResource(HGLOBAL)
{
    return FALSE; // nothing to free; the platform answers FALSE too
}

} // extern "C"
