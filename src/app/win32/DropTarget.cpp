/*
 * Lets files dropped on a window fill a text field. The constructor subclasses the window and
 * turns dropping on; WindowProc then passes each WM_DROPFILES to Dropped, which collects the paths
 * and lets app::DroppedFileText decide whether they yield a text. The subclass holds a plain
 * pointer to this object, so the object must stay at its address while installed.
 */
#include "DropTarget.h"

#include <commctrl.h>
#include <shellapi.h>

#include <vector>

#include "FileDrop.h"
#include "win32_text.h"

namespace lumara::win32 {
namespace {

constexpr UINT_PTR kSubclassId = 0x4C445250;  // "LDRP"

// Asked through the long form where the path needs it (a deep folder), as the run opens the file.
bool IsFile(const std::string& name) {
    const DWORD attributes = ::GetFileAttributesW(SystemFileName(name).c_str());
    // The invalid value has all bits set, so it is tested before the directory bit.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

TDropTarget::TDropTarget(HWND window, std::function<bool()> running,
                         std::function<void(const std::string& text)> fill)
    : m_window(window), m_running(std::move(running)), m_fill(std::move(fill)) {
    ::SetWindowSubclass(m_window, WindowProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
    ::DragAcceptFiles(m_window, TRUE);
}

TDropTarget::~TDropTarget() {
    // The window may already be destroyed, and WM_NCDESTROY has then removed the subclass.
    if (::IsWindow(m_window)) {
        ::DragAcceptFiles(m_window, FALSE);
        ::RemoveWindowSubclass(m_window, WindowProc, kSubclassId);
    }
}

void TDropTarget::Dropped(WPARAM wParam) {
    const auto drop = reinterpret_cast<HDROP>(wParam);
    std::vector<std::string> paths;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT index = 0; index < count; ++index) {
        // One extra character for the terminator, trimmed by the resize.
        std::wstring path(::DragQueryFileW(drop, index, nullptr, 0) + 1, L'\0');
        path.resize(::DragQueryFileW(drop, index, path.data(), static_cast<UINT>(path.size())));
        paths.push_back(Utf8FromWide(path));
    }
    ::DragFinish(drop);
    if (const auto text = app::DroppedFileText(m_running(), paths, IsFile)) {
        m_fill(*text);
    }
}

LRESULT CALLBACK TDropTarget::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR, DWORD_PTR self) {
    if (message == WM_DROPFILES) {
        reinterpret_cast<TDropTarget*>(self)->Dropped(wParam);
        // Not passed on, because Dropped has already released the drop handle.
        return 0;
    }
    if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(window, WindowProc, kSubclassId);
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace lumara::win32
