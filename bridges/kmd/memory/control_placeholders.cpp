// The system-memory aperture mapping the private control channel calls,
// until the aperture Part builds it: no pages can be mapped.
#include "control/control_core.h"

BOOLEAN QxgmApertureMapPages(QxgmAdapter *, PMDL, ULONG, PULONG, ULONG) { return FALSE; }
VOID QxgmApertureUnmapPages(QxgmAdapter *, ULONG, ULONG, ULONG, ULONG) {}
