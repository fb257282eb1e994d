// The decode trace log: each line formatted here and written by one open,
// write and close of "c:\qxdxva.log" (replaced for the first line of a
// creation, appended otherwise). A file that cannot be opened is skipped.
#include <cstdarg>
#include <cstdio>

#include "decode/decode_device.h"
#include "os/os.h"

void DecodeTrace(const DecodeDevice *device, bool first, const char *format, ...)
{
    if (!device->cilDevice || !device->cilDevice->options.QxGDW_VIDEO_DXVATrace)
        return;
    char line[256];
    va_list list;
    va_start(list, format);
    const int length = std::vsnprintf(line, sizeof line, format, list);
    va_end(list);
    if (length <= 0)
        return;
    __CilFile *file = osOpenFile("c:\\qxdxva.log", first ? kOsFileCreate : kOsFileAppend, 0);
    if (!file)
        return;
    const uint32_t count = uint32_t(length) < sizeof line ? uint32_t(length) : uint32_t(sizeof line - 1);
    osWriteFile(file, 0, count, line);
    osCloseFile(file);
}
