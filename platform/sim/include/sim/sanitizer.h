#pragma once
// QX_ASAN is 1 when the address sanitizer is built in (with its interface
// declared), else 0.
#if defined(__SANITIZE_ADDRESS__)
#define QX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ASAN 1
#endif
#endif
#ifndef QX_ASAN
#define QX_ASAN 0
#endif
#if QX_ASAN
#include <sanitizer/asan_interface.h>
#endif
