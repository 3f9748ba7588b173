#include "UnitMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>

#include "DropTarget.h"
#include "PortFollower.h"
#include "SettingsStore.h"
#include "link/ComPort.h"
#include "ui_UnitMain.h"

namespace {

// CustomizeWindowHint switches off the default title bar buttons, so just those named here are
// asked for: no minimise or maximise.
constexpr Qt::WindowFlags kWindowFlags =
    Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
    Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;

// This machine, the bench remembered in Qt's settings.
lumara::app::TWindowSystem QtMachine() {
    lumara::app::TWindowSystem system = lumara::app::ThisMachine();
    system.settings = std::make_shared<TQtSettingsStore>();
    return system;
}

}  // namespace

void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

TForm1::TForm1(QWidget* parent) : TForm1(QtMachine(), parent) {}

TForm1::TForm1(std::unique_ptr<lumara::TSerialLink> comPort, std::vector<std::string> ports,
               QWidget* parent)
    : TForm1(lumara::app::FixedPorts(std::move(comPort), std::move(ports)), parent) {}

// system is copied, not moved, since the same call passes it to StartWindow and C++ does not fix
// the order in which arguments are evaluated.
TForm1::TForm1(lumara::app::TWindowSystem system, QWidget* parent)
    : TForm1(lumara::app::StartWindow(system), system, parent) {}

TForm1::TForm1(lumara::app::TWindowStart start, lumara::app::TWindowSystem system, QWidget* parent)
    : QWidget(parent, kWindowFlags),
      m_ui(std::make_unique<Ui::TForm1>()),
      m_comPort1(std::move(start.link)),
      m_settings(std::move(system.settings)),
      m_errorBox(ShowErrorBox) {
    m_ui->setupUi(this);
    setFixedSize(size());
    setWindowIcon(QIcon(QStringLiteral(":/lumara/lumara-update.png")));

    // The form's font where this machine has it, else the platform's sans-serif of its size.
    if (!QFontDatabase::hasFamily(font().family())) {
        QFont fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        fallback.setStyleHint(QFont::SansSerif);
        fallback.setPointSize(font().pointSize());
        setFont(fallback);
    }
    // The labels size themselves to their captions from their top-left corners.
    m_ui->Label1->adjustSize();
    m_ui->Label2->adjustSize();

    m_ui->ComComboBox1->Bind(*m_comPort1, std::move(start.ports), std::move(system.listPorts),
                             std::move(system.describePort));
    m_ui->FilenameEdit1->setText(QString::fromStdString(start.fileText));
    new TPortFollower(
        system.watchPorts, [this] { m_ui->ComComboBox1->Refresh(); }, this);
    new TDropTarget(
        this, [this] { return Running(); },
        [this](const QString& text) { m_ui->FilenameEdit1->setText(text); });
    m_ui->StartBtn->setFocus(Qt::OtherFocusReason);
    m_trustProblem = lumara::app::TrustProblemText(start.trusted);
    m_startButton.Trust(std::move(start.trusted));
    ConnectSignals();
}

void TForm1::ReportTrustProblem() {
    if (m_trustProblem) {
        ShowError(QString::fromStdString(*m_trustProblem));
    }
}

TForm1::~TForm1() {
    // The link goes before the widgets do.
    m_ui->ComComboBox1->WindowClosing();
}

void TForm1::ConnectSignals() {
    connect(m_ui->StartBtn, &QPushButton::clicked, this, &TForm1::StartBtnClick);
    connect(m_ui->ComComboBox1, &TComComboBox::PortError, this, &TForm1::ShowError);
    // Answered on the window's thread, from the run's message pump when one is under way.
    connect(qApp, &QGuiApplication::commitDataRequest, this, &TForm1::CommitDataRequest,
            Qt::DirectConnection);
}

void TForm1::CommitDataRequest(QSessionManager& manager) {
    // True means the session may end without objection from here.
    if (m_startButton.SessionEndAsked()) {
        return;
    }
    // The session manager takes a cancel only from a program it lets interact with the user;
    // one that is not let still finishes its run unless the session kills it.
    if (manager.allowsInteraction()) {
        // cancel asks the session manager to stop the log-off; release then gives back the right
        // to interact, so other programs can have their turn.
        manager.cancel();
        manager.release();
    }
}

void TForm1::SetErrorBox(TErrorBox box) {
    m_errorBox = std::move(box);
}

void TForm1::StartBtnClick() {
    if (!Running() && !m_ui->ComComboBox1->ApplyTyped()) {
        return;  // the error box has said what is wrong with the typed port
    }
    if (m_settings && !Running()) {
        lumara::app::RememberRun(*m_settings, m_comPort1->Port(),
                                 m_ui->FilenameEdit1->text().toStdString());
    }
    const bool close = m_startButton.Click(*m_comPort1, *this, [this](const std::string& message) {
        ShowError(QString::fromStdString(message));
    });
    if (close) {
        this->close();
    }
}

void TForm1::ShowError(const QString& message) {
    const lumara::app::TErrorBoxText box = lumara::app::ErrorBoxFor(
        QCoreApplication::applicationFilePath().toStdString(), message.toStdString());
    m_errorBox(this, QString::fromStdString(box.caption), QString::fromStdString(box.text));
}

void TForm1::Log(std::string_view line) {
    m_ui->Memo1->appendPlainText(
        QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    QScrollBar* scroll = m_ui->Memo1->verticalScrollBar();
    scroll->setValue(scroll->maximum());
}

// The run gets the name read out of the text, whereas StartBtnClick remembers the text as typed.
std::string TForm1::FileName() {
    return m_ui->FilenameEdit1->FileName().toStdString();
}

void TForm1::SetStartEnabled(bool enabled) {
    // Read before anything is disabled, because Qt moves the focus off a widget that is being
    // disabled.
    QWidget* focused = focusWidget();
    const lumara::app::TStartEnabling shown = lumara::app::StartEnabling(
        enabled, focused == m_ui->StartBtn        ? lumara::app::TFocus::StartButton
                 : focused == m_ui->ComComboBox1  ? lumara::app::TFocus::PortSelector
                 : focused == m_ui->FilenameEdit1 ? lumara::app::TFocus::FileField
                                                  : lumara::app::TFocus::Elsewhere);
    if (shown.focusToWindow) {
        focused->clearFocus();
    }
    m_ui->StartBtn->setEnabled(shown.startEnabled);
    m_ui->ComComboBox1->setEnabled(shown.selectorEnabled);
    // Its browse button, a child, follows it.
    m_ui->FilenameEdit1->setEnabled(shown.fileEnabled);
}

void TForm1::HoldStill(bool held) {
    // The port holds still while the run opens it on its worker thread (another port picked then
    // would change the link under the open); the start button stays as it is (a click meanwhile
    // starts nothing).
    m_ui->ComComboBox1->setEnabled(!held);
}

void TForm1::SetProgressMax(std::uint64_t maximum) {
    // The bar takes int values, so 64-bit sizes go through m_progressScale; SetProgress uses the
    // same scale.
    m_ui->ProgressBar1->setRange(0, m_progressScale.SetMaximum(maximum));
}

void TForm1::SetProgress(std::uint64_t position) {
    m_ui->ProgressBar1->setValue(m_progressScale.Position(position));
}

void TForm1::ShowProgress() {
    m_ui->ProgressBar1->show();
}

void TForm1::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!m_startButton.CloseAsked()) {
        // The run finishes first (the rest of the upload or its error path, then the closing
        // line); StartBtnClick closes the window once it has returned.
        event->ignore();
        return;
    }
    m_ui->ComComboBox1->WindowClosing();
    QWidget::closeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_placed && isWindow()) {
        // Centred at the first show only, so a window the user has moved is not centred again when
        // hidden and shown. On a 1920 by 1080 screen at 0,0 a 400 by 300 frame gets its top-left
        // corner at 760,390.
        m_placed = true;
        if (const QScreen* desktop = screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(desktop->geometry().center());
            move(frame.topLeft());
        }
    }
}
