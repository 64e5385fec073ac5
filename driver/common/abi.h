// Calling conventions and symbol visibility shared by the driver and the host stand-in.
// The driver is an ILP32 x86 library on both targets; RukMain and the host's QorMkClient and
// QorPutGateStr use stdcall (callee pops), err is cdecl and variadic.
#pragma once

#if !defined(__i386__)
#error "the driver's host-facing records are laid out for 32-bit x86 (build with -m32 or i686 MinGW)"
#endif

#define RUK_STDCALL __attribute__((stdcall))

#if defined(_WIN32)
#define RUK_EXPORT
#else
#define RUK_EXPORT __attribute__((visibility("default")))
#endif
