// Loads the driver library and finds RukMain, as the host does: LoadLibrary and GetProcAddress
// on Windows, dlopen and dlsym on Linux. RukMain is called with the stdcall convention.
#pragma once

#include <cstdint>
#include <string>

#include "common/abi.h"
#include "common/records.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using RukMainFunction = int32_t(RUK_STDCALL*)(RequestRecord*);

class DriverLibrary {
 public:
  // path: the library file; empty for the default name beside the program.
  bool Load(const std::string& path, std::string* error) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(path.empty() ? "rukktx.dll" : path.c_str());
    if (handle_ == nullptr) {
      *error = "cannot load " + (path.empty() ? std::string("rukktx.dll") : path);
      return false;
    }
    entry_ = reinterpret_cast<RukMainFunction>(reinterpret_cast<void*>(GetProcAddress(handle_, "RukMain")));
#else
    handle_ = dlopen(path.empty() ? "librukktx.so" : path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
      *error = dlerror();
      return false;
    }
    entry_ = reinterpret_cast<RukMainFunction>(dlsym(handle_, "RukMain"));
#endif
    if (entry_ == nullptr) {
      *error = "the library has no RukMain";
      return false;
    }
    return true;
  }

  int32_t Call(RequestRecord* request) const { return entry_(request); }

 private:
#if defined(_WIN32)
  HMODULE handle_ = nullptr;
#else
  void* handle_ = nullptr;
#endif
  RukMainFunction entry_ = nullptr;
};
