#pragma once
// What the OpenGL section's picture parts share: the driver's side of the
// current context, and one drawn picture written to a PNG file and reported
// with its CRC-32 against the GL rules' reference.
#include <cstdint>
#include <vector>

#include "sim/gl_runtime.h"

struct __WglContext;

// The driver's context behind rc, or null.
__WglContext *GlDemoContext(HGLRC rc);

// Writes argb (side x side, rows from y = 0) to file when drawn, and prints
// the line naming the file, its size, its CRC-32 and the reference's.
void GlReportPicture(const char *file, uint32_t side, const std::vector<uint32_t> &argb,
                     const std::vector<uint32_t> &reference, bool drawn);
