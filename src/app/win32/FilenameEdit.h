#pragma once

#include "win32_api.h"

#include <functional>
#include <optional>
#include <string>

#include "FileNameRule.h"
#include "Win32Ui.h"

namespace lumara::win32 {

// What the file field asks of the file-open dialog (UTF-8).
struct TFileDialogSetup {
    std::string title;       // kFileDialogTitle
    std::string filterName;  // kFileFilterName; its pattern is *.*
    std::string directory;   // folder to start in, empty for the dialog's own choice
    std::string fileName;    // name shown in the dialog's name box, may be empty
};

// Runs the file-open dialog; returns the chosen path, or nothing on Cancel.
using TFileDialog = std::function<std::optional<std::string>(HWND owner, const TFileDialogSetup&)>;

// The system's file-open dialog: read-only box hidden, no default extension, a name that does not
// exist may be typed and accepted; the process's current folder is left as it was.
std::optional<std::string> RunFileOpenDialog(HWND owner, const TFileDialogSetup& setup);

// The firmware file field: an edit with a browse button at its right end. The text can be typed
// or pasted, not dropped; the button or Alt+Down opens the file-open dialog; Enter and Esc do
// nothing. The button never takes the keyboard focus.
class TFilenameEdit {
public:
    // Creates the field as a child of `parent` with the control id `id`, and its button over its
    // right end showing the icon resource `glyphId`, or `disabledGlyphId` while it is disabled.
    TFilenameEdit(HWND parent, int id, int glyphId, int disabledGlyphId);
    ~TFilenameEdit();
    TFilenameEdit(const TFilenameEdit&) = delete;
    TFilenameEdit& operator=(const TFilenameEdit&) = delete;

    HWND Handle() const noexcept { return m_edit; }
    HWND Button() const noexcept { return m_button; }

    // The file name the update run reads: the whole text when it names an existing file,
    // otherwise its first word (a quoted stretch counting as one word, without the quotes).
    std::string FileName() const;

    // Replaces the file-open dialog (tests put a scripted one here).
    void SetFileDialog(TFileDialog dialog);

    // Opens the dialog as the button does; after OK the chosen path, quoted when it holds a
    // blank, becomes the text and the field takes the focus. A disabled field opens nothing.
    void DoClick();

    // Enables or disables the field and its button together; a disabled button is drawn grey and
    // takes no click.
    void SetEnabled(bool enabled);

    // Places the field (client pixels of its parent); the button, square, takes the field's inner
    // height and its glyph is drawn a little smaller than that.
    void Place(const RECT& rect);

private:
    static LRESULT CALLBACK FieldProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR self);
    static LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnButtonMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void PaintButton();

    HWND m_edit = nullptr;
    HWND m_button = nullptr;
    int m_glyphId;
    int m_disabledGlyphId;
    TIcon m_glyph;
    TIcon m_disabledGlyph;
    int m_glyphSize = 0;
    bool m_pressed = false;
    bool m_tracking = false;
    TFileDialog m_dialog;
    lumara::app::TFileDialogPlace m_place{"\\/"};
};

}  // namespace lumara::win32
