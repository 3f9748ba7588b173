#pragma once

#include <functional>
#include <optional>

#include "FileNameRule.h"

#include <QLineEdit>
#include <QString>

class QFileDialog;
class QToolButton;

namespace lumara::app {

// The one name filter as QFileDialog takes it: shown as kFileFilterName, while the pattern used is
// the last one, "*", so that files without an extension are listed too.
QString FileFilter();

// What the file field asks of the file-open dialog.
struct TFileDialogSetup {
    QString title;      // kFileDialogTitle
    QString filter;     // FileFilter()
    QString directory;  // folder to start in
    QString fileName;   // name shown in the dialog's name box, may be empty
};

// Runs the file-open dialog; returns the chosen path, or nothing on Cancel.
using TFileDialog = std::function<std::optional<QString>(QWidget* parent, const TFileDialogSetup&)>;

// The platform's file-open dialog; a name that does not exist may be typed and accepted.
std::optional<QString> RunFileOpenDialog(QWidget* parent, const TFileDialogSetup& setup);
// Sets `dialog` up as RunFileOpenDialog shows it.
void ConfigureFileOpenDialog(QFileDialog& dialog, const TFileDialogSetup& setup);

}  // namespace lumara::app

// The firmware file field: a line edit with a browse button at its right end. The text can be
// typed or pasted, not dropped; the button or Alt+Down opens the file-open dialog; Enter and Esc
// do nothing.
class TFilenameEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit TFilenameEdit(QWidget* parent = nullptr);
    ~TFilenameEdit() override;

    // The file name the update run reads: the whole text when it names an existing file,
    // otherwise its first word (a quoted stretch counting as one word, without the quotes).
    QString FileName() const;

    // Replaces the file-open dialog (tests put a scripted one here).
    void SetFileDialog(lumara::app::TFileDialog dialog);

    // Opens the dialog as the button does; after OK the chosen path, quoted when it holds a
    // blank, becomes the text and the field takes the focus. A disabled field opens nothing.
    void DoClick();

    QToolButton* Button() const { return m_button; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceButton();

    QToolButton* m_button;
    lumara::app::TFileDialog m_dialog;
    // The dialog's folder and name; kept from one use to the next.
    lumara::app::TFileDialogPlace m_place;
};
