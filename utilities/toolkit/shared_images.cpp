// Shared images: the first control to load an image registers its record
// on the cache-owner window under a name made of a prefix and the image's
// path or resource number; later controls with the same image copy it.
#include <cstdio>
#include <cstring>

#include "drawing.h"
#include "winuser.h"

bool SharedImageName(const SharedImageKey &key, const char *prefix, char *name, size_t size)
{
    const int pathLength = static_cast<int>(strnlen(key.path, sizeof key.path));
    const int n = key.path[0] ? std::snprintf(name, size, "%s++%.*s", prefix, pathLength, key.path)
                              : std::snprintf(name, size, "%s++#%05d#", prefix, key.resourceNumber);
    return n > 0 && static_cast<size_t>(n) < size;
}

void SetSharedImageProp(const SharedImageKey &key, HANDLE value, const char *prefix, bool remove)
{
    if (!key.image || !key.owner)
        return;
    char name[QX_SHARED_IMAGE_NAME];
    if (!SharedImageName(key, prefix, name, sizeof name))
        return;
    HANDLE current = GetPropA(key.owner, name);
    if (!remove) {
        if (!current)
            SetPropA(key.owner, name, value);
    } else if (current == value) {
        RemovePropA(key.owner, name);
    }
}

HANDLE FindSharedImageProp(const SharedImageKey &key, const char *prefix, char *name)
{
    if (!SharedImageName(key, prefix, name, QX_SHARED_IMAGE_NAME))
        return nullptr;
    return key.owner ? GetPropA(key.owner, name) : nullptr;
}
