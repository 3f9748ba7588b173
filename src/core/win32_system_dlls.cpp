// The system's DLLs come from the system folder only, whatever folder the program runs from: an
// operator runs the portable programs from where the zip was unpacked — the Downloads folder, say —
// where a DLL named like a system one (uxtheme.dll, cfgmgr32.dll) may lie beside them, and the
// system's search order takes the program's own folder first.
//
// - The Known DLLs (kernel32, user32, gdi32, advapi32, shell32, ole32, comdlg32, msvcrt) every
//   Windows takes from its system folder whatever the search order: they are imported as usual.
//   comctl32 comes from the side-by-side store, as the window's manifest asks (common controls 6),
//   which also goes before the program's folder.
// - The other DLLs the programs use (bcrypt, cfgmgr32, setupapi, uxtheme, ws2_32;
//   scripts/check-imports holds every other import to the list above) are delay-loaded: the
//   import libraries cmake/DelayLoad.cmake makes leave them out of the start-up, and on the first
//   call into one the delay-load helper asks the hook below, which loads it by its full path in
//   the system folder.
//   That holds on every Windows from 7 on, with or without its updates.
// - Before main, the search for a DLL that any code of the process (the system's own DLLs too, as
//   the file dialog does) loads later by name alone is narrowed to the system folder, on Windows 8
//   and later and on Windows 7 with update KB2533623, which have SetDefaultDllDirectories. What
//   the system's DLLs load by name while they start, before any code of the program runs, is the
//   system's own affair (wine's comctl32 asks for uxtheme so).
//
// Linked into every program shipped (the lumara_system_dlls object library).

#include "win32_api.h"

#include <delayimp.h>

#include <string>

namespace {

// The system's DLL `name` (ASCII) loaded from the system folder by its full path, its own imports
// looked up there too. Null when the system folder does not hold it or it cannot be loaded.
HMODULE LoadSystemDll(const char* name) noexcept {
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    try {
        std::wstring path(folder, length);
        path += L'\\';
        for (const char* c = name; *c != '\0'; ++c) {
            path += static_cast<wchar_t>(static_cast<unsigned char>(*c));  // an ASCII name
        }
        return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    } catch (...) {  // no memory for the path
        return nullptr;
    }
}

// The delay-load helper's hook: before it loads a DLL, the DLL from the system folder. The helper
// would search by name when the hook answers nothing, so a DLL the system folder does not hold (no
// Windows this program runs on lacks them) ends the call as the helper ends a call into a missing
// DLL.
FARPROC WINAPI LoadFromSystemFolder(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary) {
        return nullptr;
    }
    const HMODULE module = LoadSystemDll(info->szDll);
    if (module == nullptr) {
        ULONG_PTR argument = reinterpret_cast<ULONG_PTR>(info);
        ::RaiseException(VcppException(ERROR_SEVERITY_ERROR, ERROR_MOD_NOT_FOUND), 0, 1, &argument);
    }
    return reinterpret_cast<FARPROC>(module);
}

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// Narrows the search for DLLs loaded by name to the system folder where the system can.
bool NarrowDllSearch() noexcept {
    const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
    if (kernel32 == nullptr) {
        return false;
    }
    const auto setDefaultDllDirectories = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(::GetProcAddress(kernel32, "SetDefaultDllDirectories")));
    return setDefaultDllDirectories != nullptr &&
           setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

[[maybe_unused]] const bool kDllSearchNarrowed = NarrowDllSearch();

}  // namespace

PfnDliHook __pfnDliNotifyHook2 = LoadFromSystemFolder;  // declared by <delayimp.h>
