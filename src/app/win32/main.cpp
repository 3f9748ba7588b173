// lumara-update: the updater's window on Windows.

#include "win32_api.h"

#include <commctrl.h>
#include <objbase.h>

#include <exception>
#include <string>

#include "Exception.h"
#include "StartButton.h"
#include "UnitMain.h"

namespace {

// Where the program was started with a standard error (from a console, by a script), the reason
// the window could not open goes there too, for whoever started it; a program started from the
// desktop has none.
void WriteStartFailure(const std::string& text) {
    const HANDLE stream = ::GetStdHandle(STD_ERROR_HANDLE);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::string line = "lumara-update: " + text + "\n";
    DWORD written = 0;
    ::WriteFile(stream, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int showCommand) {
    using namespace lumara::win32;
    DeclareDpiAwareness();
    // The component object model on the window's thread: the file dialog's shell parts use it.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    ::InitCommonControlsEx(&controls);
    int exitCode = 1;
    try {
        TForm1 form;  // fills the port selector; fails when the port list cannot be read
        form.QuitWhenClosed();
        form.Show(showCommand);
        form.ReportTrustProblem();
        exitCode = RunMessageLoop(form);
    } catch (const std::exception& error) {
        const lumara::app::TErrorBoxText box =
            lumara::app::ErrorBoxFor(ExecutablePath(), lumara::ErrorMessage(error));
        WriteStartFailure(box.text);
        ShowErrorBox(nullptr, box.caption, box.text);
        exitCode = 1;
    }
    if (SUCCEEDED(com)) {
        ::CoUninitialize();
    }
    return exitCode;
}
