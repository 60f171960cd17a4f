// The loader's side of DllMain on hosts without a Windows loader: when the library is loaded
// into a process, its entry routine is called once with DLL_PROCESS_ATTACH and this module's
// instance, and when it is unloaded once with DLL_PROCESS_DETACH, as the Windows loader calls
// it. The detach call passes a null reserved pointer, as FreeLibrary does: the library cannot
// tell an unload from the end of the process here, and what it releases then is safe in both.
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

__attribute__((destructor)) void detachFromProcess() {
    DllMain(thisModule(), DLL_PROCESS_DETACH, nullptr);
}

}  // namespace
