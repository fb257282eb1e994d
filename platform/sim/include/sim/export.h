#pragma once
// Symbols of the platform stand-ins are visible to every module of the process.
#define SIM_API __attribute__((visibility("default")))
