#pragma once
// File objects shared by the file and mapping services.
#include <string>
#include "handles.h"

namespace simwin32::detail
{

struct File : Object {
    File() : Object(Kind::File) {}
    ~File() override;
    int fd = -1;
    bool canRead = false;
    bool canWrite = false;   // anywhere in the file
    bool appendOnly = false; // writes go to the end of the file
    std::string hostPath;
};

} // namespace simwin32::detail
