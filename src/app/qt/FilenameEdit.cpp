/*
 * Builds a line edit whose browse button leads to a file-open dialog. DoClick is the path for both
 * the button and Alt+Down: it derives the starting folder and name from the present text through
 * m_place, runs m_dialog, and on a choice updates m_place and the text. The dialog is a
 * replaceable function, so the field relies only on its returning a path or nothing.
 */
#include "FilenameEdit.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QStyle>
#include <QToolButton>

namespace lumara::app {

QString FileFilter() {
    return QString::fromUtf8(kFileFilterName.data(),
                             static_cast<qsizetype>(kFileFilterName.size())) +
           QStringLiteral(" (*)");
}

std::optional<QString> RunFileOpenDialog(QWidget* parent, const TFileDialogSetup& setup) {
    QFileDialog dialog(parent);
    ConfigureFileOpenDialog(dialog, setup);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

void ConfigureFileOpenDialog(QFileDialog& dialog, const TFileDialogSetup& setup) {
    dialog.setWindowTitle(setup.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A name that does not exist may be typed and accepted; the run reports it when it opens it.
    dialog.setFileMode(QFileDialog::AnyFile);
    // The filter's text shows without its trailing "(*)", which is the pattern actually used.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(setup.filter);
    // An empty folder or name leaves the dialog with its own starting point.
    if (!setup.directory.isEmpty()) {
        dialog.setDirectory(setup.directory);
    }
    if (!setup.fileName.isEmpty()) {
        dialog.selectFile(setup.fileName);
    }
}

}  // namespace lumara::app

using lumara::app::TFileDialogSetup;

TFilenameEdit::TFilenameEdit(QWidget* parent)
    : QLineEdit(parent),
      m_button(new QToolButton(this)),
      m_dialog(lumara::app::RunFileOpenDialog),
      m_place(QDir::separator() == QLatin1Char('/') ? "/" : "\\/") {
    // With drops off here, a drag over the field goes to the parent window, where a drop handler
    // can take it.
    setAcceptDrops(false);
    m_button->setObjectName(QStringLiteral("Button"));
    m_button->setFocusPolicy(Qt::NoFocus);
    // The child would otherwise show the line edit's text cursor.
    m_button->setCursor(Qt::ArrowCursor);
    m_button->setIcon(QIcon(QStringLiteral(":/lumara/browse-glyph.png")));
    connect(m_button, &QToolButton::clicked, this, &TFilenameEdit::DoClick);
    PlaceButton();
}

TFilenameEdit::~TFilenameEdit() = default;

QString TFilenameEdit::FileName() const {
    const auto exists = [](const std::string& name) {
        return QFileInfo(QString::fromStdString(name)).isFile();
    };
    return QString::fromStdString(lumara::app::FileNameFromText(text().toStdString(), exists));
}

void TFilenameEdit::SetFileDialog(lumara::app::TFileDialog dialog) {
    m_dialog = std::move(dialog);
}

void TFilenameEdit::DoClick() {
    if (!isEnabled()) {
        return;  // during a run
    }
    m_place.TakeFromField(FileName().toStdString(), [](const std::string& folder) {
        return QFileInfo(QString::fromStdString(folder)).isDir();
    });
    const TFileDialogSetup setup{
        QString::fromUtf8(lumara::app::kFileDialogTitle.data(),
                          static_cast<qsizetype>(lumara::app::kFileDialogTitle.size())),
        lumara::app::FileFilter(), QString::fromStdString(m_place.Directory()),
        QString::fromStdString(m_place.FileName())};
    const std::optional<QString> chosen = m_dialog(this, setup);
    if (!chosen) {
        return;
    }
    // m_place gets the absolute path, so the next use does not depend on the current directory;
    // the text gets the path as the dialog returned it, quoted if needed.
    const std::string path =
        QDir::toNativeSeparators(QFileInfo(*chosen).absoluteFilePath()).toStdString();
    m_place.Chosen(path);
    setText(QString::fromStdString(
        lumara::app::QuotedFileName(QDir::toNativeSeparators(*chosen).toStdString())));
    setFocus(Qt::OtherFocusReason);
}

void TFilenameEdit::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is dropped so that Alt+Down on the numeric keypad counts too.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Down && modifiers == Qt::AltModifier) {
        event->accept();
        DoClick();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            // The window has no default or cancel button: these keys do nothing here.
            event->accept();
            return;
        default:
            QLineEdit::keyPressEvent(event);
    }
}

void TFilenameEdit::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    PlaceButton();
}

// Fits a square button inside the frame at the right end and keeps the text clear of it. For a
// field 200 wide and 24 high with a frame of 2, side is 20, the button's left edge is at 178, the
// glyph is 16 and the right text margin is 20. The constructor calls this once and each resize
// calls it again, since the side follows the height.
void TFilenameEdit::PlaceButton() {
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int side = qMax(height() - 2 * frame, 1);
    m_button->setGeometry(width() - frame - side, frame, side, side);
    const int glyph = qMin(16, side - 4);
    m_button->setIconSize(QSize(glyph, glyph));
    setTextMargins(0, 0, side, 0);
}
