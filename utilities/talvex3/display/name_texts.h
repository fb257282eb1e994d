// The monitor texts the naming routines share (process-wide, set at start-up).
#pragma once

const char *GenericMonitorText(bool untranslated);
const char *NoEdidText(bool untranslated);
