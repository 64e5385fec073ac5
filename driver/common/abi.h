// Calling conventions and symbol visibility shared by the driver and the host stand-in.
// The host's driver is an ILP32 x86 library (the Windows DLL and the exact i386 Linux build):
// RukMain and the host's QorMkClient and QorPutGateStr use stdcall (callee pops), err is cdecl
// and variadic. A native 64-bit Linux build has one calling convention, so stdcall means nothing
// there; its records keep their fields and order with 8-byte pointers (common/records.h).
#pragma once

#if defined(__i386__)
#define RUK_STDCALL __attribute__((stdcall))
#elif defined(_WIN32)
#error "the Windows driver is the 32-bit x86 DLL the host loads (build with i686 MinGW-w64)"
#elif defined(__LP64__)
#define RUK_STDCALL
#else
#error "the driver's host-facing records are laid out for ILP32 x86 or for an LP64 Linux host"
#endif

#if defined(_WIN32)
#define RUK_EXPORT
#else
#define RUK_EXPORT __attribute__((visibility("default")))
#endif
