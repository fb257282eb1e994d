// The installed skins and the user's choice among them, kept in the skin
// folders' own settings files (IsDefault).
#include <cstdio>
#include <cstring>

#include "qxdeck.h"
#include "system.h"

namespace
{

bool SettingsFile(const char *folder, char *out, size_t size)
{
    const char *directory = GetAppContext()->paths->moduleDirectory;
    return IsPlainFileName(folder) && size_t(std::snprintf(out, size, "%s\\skins\\%s\\QxSkin.dat", directory, folder)) < size;
}

} // namespace

QxSkinList::QxSkinList()
{
    Enumerate();
}

void QxSkinList::Enumerate()
{
    count = 0;
    current = -1;
    std::memset(folders, 0, sizeof folders);
    char pattern[300];
    std::snprintf(pattern, sizeof pattern, "%s\\skins\\*.*", GetAppContext()->paths->moduleDirectory);
    WIN32_FIND_DATAA found = {};
    HANDLE find = FindFirstFileA(pattern, &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (StrCompareNoCase(found.cFileName, ".") == 0 || StrCompareNoCase(found.cFileName, "..") == 0)
                continue;
            char file[300];
            if (!SettingsFile(found.cFileName, file, sizeof file))
                continue;
            if (int(GetPrivateProfileIntA("General", "SkinVersion", 0, file)) < 1)
                continue;
            char name[260] = {};
            GetPrivateProfileStringA("General", "SkinName", "", name, sizeof name, file);
            if (!name[0])
                continue;
            if (count >= uint32_t(kMaxSkins)) {
                OutputDebugStringA("qxdeck: the skin list holds 10 skins; a skin folder is left out\n");
                break;
            }
            if (GetPrivateProfileIntA("General", "IsDefault", 0, file) == 1) {
                if (current < 0)
                    current = int32_t(count);
                else
                    WritePrivateProfileStringA("General", "IsDefault", "0", file);
            }
            CopyStringN(names[count], sizeof names[count], name);
            CopyStringN(folders[count], sizeof folders[count], found.cFileName);
            if (StrCompareNoCase(name, "Talvex3") == 0)
                defaultIndex = int32_t(count);
            count++;
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    if (current < 0)
        current = 0;
}

int QxSkinList::GetFolder(int index, char *buffer, int size) const
{
    if (index < 0 || index >= int(count) || !buffer || size <= 0)
        return 0;
    CopyStringN(buffer, size_t(size), folders[index]);
    return int(std::strlen(buffer));
}

int QxSkinList::GetSkinName(int index, char *buffer, int size) const
{
    if (index < 0 || index >= int(count) || !buffer || size <= 0)
        return 0;
    CopyStringN(buffer, size_t(size), names[index]);
    return int(std::strlen(buffer));
}

void QxSkinList::Mark(int index, bool chosen)
{
    char file[300];
    if (index >= 0 && index < int(count) && folders[index][0] && SettingsFile(folders[index], file, sizeof file))
        WritePrivateProfileStringA("General", "IsDefault", chosen ? "1" : "0", file);
}

int QxSkinList::Load(int index)
{
    SkinSettings *skin = GetAppContext()->skin;
    if (index >= 0 && index < int(count) && folders[index][0])
        return skin->LoadSkin(folders[index]);
    // The built-in skin: no folder, and the windows' images are read again.
    skin->skinFolder[0] = 0;
    skin->changeCounter++;
    return skin->UseBuiltInSkin();
}

int QxSkinList::Switch(int index)
{
    const int previous = current;
    if (index < 0 || index >= int(count)) {
        // No such skin (a failed switch's -1 among them): the choice stays.
        Load(-1);
        return -1;
    }
    Mark(current, false);
    current = index;
    Mark(current, true);
    return Load(current) ? previous : -1;
}
