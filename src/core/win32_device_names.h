#pragma once

#include <string_view>

namespace lumara {

// The names Windows gives its devices in every folder: CON, PRN, AUX, NUL, COM0 to COM9 and LPT0
// to LPT9 (also with the digits ¹, ² and ³), whatever extension follows, and trailing blanks,
// dots or a colon; and the console's CONIN$ and CONOUT$.
bool IsReservedDeviceName(std::wstring_view path);

// A name in the device namespace ("\\.\", "\\?\", "\??\") that is not a path on a drive
// ("\\?\C:\fw.hex") or on a share ("\\?\UNC\server\share\fw.hex"): "\\.\NUL", "\\.\COM3",
// "\\.\C:", "\\.\pipe\name", "\\?\GLOBALROOT\Device\Serial0" name devices.
bool IsDeviceNamespaceName(std::wstring_view path);

// A named pipe's name in the device namespace: "\\.\pipe\name" ("\\?\", "\??\" too), in any case.
bool IsPipeName(std::wstring_view path);

}  // namespace lumara
