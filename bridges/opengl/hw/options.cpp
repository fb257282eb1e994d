// The driver-wide registry options, read once at the start from the primary
// display device's driver key; a missing value keeps its default.
#include <cstring>

#include "hw/driver.h"
#include "os/os.h"

GlDriverOptions glDriverOptions;

namespace
{

uint32_t ReadWord(const WCHAR *name, uint32_t fallback)
{
    uint32_t value = fallback;
    osReadOption(nullptr, 0, name, &value);
    return value;
}

uint8_t ReadLowByte(const WCHAR *name, uint8_t fallback)
{
    return uint8_t(ReadWord(name, fallback));
}

} // namespace

void __glReadRegistryOptions()
{
    GlDriverOptions &o = glDriverOptions;
    o.forceBlt = ReadWord(u"QxGDW_OGL_FORCEBLT", 0);
    // One value switches both the texture cache and its cache-all form.
    o.textureCache = 1;
    o.textureCacheAll = 0;
    uint32_t cache = 0;
    if (osReadOption(nullptr, 0, u"QxGDW_OGL_ENABLETEXCACHEALL", &cache) == kOsOk)
        o.textureCache = o.textureCacheAll = cache;
    o.partialUpdateTexture = ReadLowByte(u"QxGDW_OGL_ENABLEPARTIALUPDATETEXTURE", 1);
    o.redundantVerticesCheck = ReadLowByte(u"QxGDW_OGL_ENABLESWREDUNDANTVERTICESCHECK", 1);
    o.useProxyLibrary = ReadWord(u"QxGDW_OGL_QXUMWRAP", 0);
    o.dumpCommandData = ReadWord(u"QxGDW_Dump_Command_Data", 0);
    char path[kOsStringOptionLength] = {};
    if (osReadOption(nullptr, 0, u"QxGSZ_ChipImage_Command_Dump_Path", path) != kOsOk)
        std::strcpy(path, "C:\\");
    std::memset(o.dumpPath, 0, sizeof o.dumpPath);
    std::strncpy(o.dumpPath, path, kGlCmDumpPathChars);
    o.ffShaderCache = ReadLowByte(u"QxGDW_OGL_ENABLEFFSHADERCACHE", 0);
    o.disableVertexCaching = ReadLowByte(u"QxGDW_OGL_DISABLEVERTEXCACHING", 0);
    o.forceSyncToFrontPerDraw = ReadLowByte(u"QxGDW_OGL_FORCESYNCTOFRONTPERDRAW", 0);
    svcGlobals.useProxyLibrary = o.useProxyLibrary;
}
