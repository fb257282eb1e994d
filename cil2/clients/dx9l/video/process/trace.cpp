// The video trace: each line formatted here and appended to
// "c:\qxdxva.log" by one open, write and close; failures are skipped.
#include <cstdarg>
#include <cstdio>

#include "os/os.h"
#include "video/process/process_device.h"

void VideoTrace(const __CilDevice *cil, const char *format, ...)
{
    if (!cil || !cil->options.QxGDW_VIDEO_DXVATrace)
        return;
    char line[320];
    va_list list;
    va_start(list, format);
    const int length = std::vsnprintf(line, sizeof line, format, list);
    va_end(list);
    if (length <= 0)
        return;
    __CilFile *file = osOpenFile("c:\\qxdxva.log", kOsFileAppend, 0);
    if (!file)
        return;
    const uint32_t count = uint32_t(length) < sizeof line ? uint32_t(length) : uint32_t(sizeof line - 1);
    osWriteFile(file, 0, count, line);
    osCloseFile(file);
}
