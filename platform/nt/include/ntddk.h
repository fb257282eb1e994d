#pragma once
// The kernel-mode view of the platform: kernel, executive, run-time library,
// memory manager, I/O manager and HAL services as a kernel-mode driver
// sees them. Test control of the simulated kernel is in sim/nt_sim.h.
#include "ntdef.h"
#include "nt/nt_status.h"
#include "nt/ke.h"
#include "nt/ex.h"
#include "nt/rtl.h"
#include "nt/zw.h"
#include "nt/mm.h"
#include "nt/hal.h"
#include "nt/io.h"
