// The loader's side of DllMain on hosts without a Windows loader: when the library is loaded
// into a process, its entry routine is called once with DLL_PROCESS_ATTACH and this module's
// instance, as the Windows loader calls it.
#include <dlfcn.h>

#include "win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

// Like a Windows module instance, the value is the address at which the module is mapped.
HINSTANCE thisModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&thisModule), &info) && info.dli_fbase)
        return static_cast<HINSTANCE>(info.dli_fbase);
    return reinterpret_cast<HINSTANCE>(reinterpret_cast<void*>(&thisModule));
}

__attribute__((constructor)) void attachToProcess() {
    DllMain(thisModule(), DLL_PROCESS_ATTACH, nullptr);
}

}  // namespace
