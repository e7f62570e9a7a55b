#include "main_window.h"
#include "call_list_model.h"
#include "calls_window.h"
#include "read_number.h"
#include "status_label.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTimer>

#include <utility>

namespace {

constexpr int kTwipsPerPixel = 15;

// Places a widget by its twip coordinates.
template<typename W>
W *place(W *widget, const char *name, int left, int top, int width, int height)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(left / kTwipsPerPixel,
                        top / kTwipsPerPixel,
                        width / kTwipsPerPixel,
                        height / kTwipsPerPixel);
    return widget;
}

} // namespace

MainWindow::MainWindow(ServiceProvider::Factory service, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint
                  | Qt::MSWindowsFixedSizeDialogHint)
    , host_(std::move(service), *this, this)
    , calls_(new CallListModel(this))
{
    // Should no paint come once the window is shown (it starts covered, say), this connects.
    connectFallback_ = new QTimer(this);
    connectFallback_->setObjectName(QStringLiteral("ConnectFallback"));
    connectFallback_->setSingleShot(true);
    connectFallback_->setInterval(500);
    connect(connectFallback_, &QTimer::timeout, this, &MainWindow::activate);
    buildForm();
}

MainWindow::~MainWindow()
{
    // A window destroyed without its close still releases the line, here while all of it is
    // whole: the provider's waits run the event loop, which may bring this window's events.
    host_.release();
}

void MainWindow::buildForm()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tessaline"));
    setFixedSize(4680 / kTwipsPerPixel, 2925 / kTwipsPerPixel);

    Label1 = place(new QLabel(QStringLiteral("Dial number"), this), "Label1", 120, 240, 1215, 375);
    Text1 = place(new QLineEdit(QStringLiteral("10"), this), "Text1", 1440, 240, 3015, 375);
    Label2
        = place(new QLabel(QStringLiteral("Call dulation"), this), "Label2", 120, 840, 1215, 375);
    Text2 = place(new QLineEdit(QStringLiteral("1"), this), "Text2", 1440, 840, 855, 375);
    Label4
        = place(new QLabel(QStringLiteral("(0.1 sec. - )"), this), "Label4", 2400, 960, 1455, 255);
    Label3 = place(new QLabel(QStringLiteral("Standby"), this), "Label3", 120, 1440, 1215, 375);
    Text3 = place(new QLineEdit(QStringLiteral("0.5"), this), "Text3", 1440, 1440, 855, 375);
    Label5
        = place(new QLabel(QStringLiteral("(0.1 sec. - )"), this), "Label5", 2400, 1560, 1455, 255);
    Command1
        = place(new QPushButton(QStringLiteral("Start"), this), "Command1", 600, 2040, 1455, 375);
    Command2
        = place(new QPushButton(QStringLiteral("Stop"), this), "Command2", 2640, 2040, 1455, 375);
    StatusBar1 = place(new QStatusBar(this), "StatusBar1", 0, 2550, 4680, 375);

    // A widget of its own inside the status bar keeps the one text: a status tip or a hover
    // would wipe a showMessage() text.
    StatusBar1->setSizeGripEnabled(false);
    statusText_ = new StatusLabel(QStringLiteral("Idle"), StatusBar1);
    statusText_->setObjectName(QStringLiteral("StatusText"));
    StatusBar1->addWidget(statusText_, 1);

    Text2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Text3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const std::pair<QLabel *, QLineEdit *> labelled[]
        = {{Label1, Text1}, {Label2, Text2}, {Label3, Text3}};
    for (const auto &[label, field] : labelled) {
        label->setBuddy(field);
        field->setAccessibleName(label->text());
    }

    setTabOrder(Command1, Command2);
    setTabOrder(Command2, Text1);
    setTabOrder(Text1, Text2);
    setTabOrder(Text2, Text3);
    Command1->setFocus();

    connect(Command1, &QPushButton::clicked, &host_, &CycleHost::start);
    connect(Command2, &QPushButton::clicked, &host_, &CycleHost::stop);

    // The Calls window opens from what already shows the tally, and from the keyboard; neither
    // changes how this window looks.
    connect(statusText_, &StatusLabel::clicked, this, &MainWindow::openCalls);
    auto *callsKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    callsKey->setObjectName(QStringLiteral("CallsShortcut"));
    connect(callsKey, &QShortcut::activated, this, &MainWindow::openCalls);
}

void MainWindow::openCalls()
{
    if (!callsWindow_) {
        // A window of its own, not a child: the main window keeps its fixed size and look.
        callsWindow_ = std::make_unique<CallsWindow>(*calls_);
        callsWindow_->setAttribute(Qt::WA_QuitOnClose, false);
        tallyChanged();
    }
    callsWindow_->show();
    callsWindow_->raise();
    callsWindow_->activateWindow();
}

void MainWindow::callKept(const CallRecord &record)
{
    calls_->add(record);
}

bool MainWindow::Load(bool anotherCopyRunning)
{
    return host_.load(anotherCopyRunning);
}

void MainWindow::setCallLog(std::unique_ptr<CsvCallLog> log)
{
    host_.setCallLog(std::move(log));
}

void MainWindow::setMetrics(std::unique_ptr<MetricsFile> metrics)
{
    host_.setMetrics(std::move(metrics));
}

void MainWindow::SetStatus(const std::string &text)
{
    statusText_->setText(QString::fromStdString(text));
}

void MainWindow::ShowMessage(const std::string &text, Icon icon)
{
    // A close is on its way: a box would hold it up (for good, under a signal), and whoever
    // asked to close will not read it.
    if (host_.closeWanted()) {
        qWarning("tessaline: %s", text.c_str());
        return;
    }
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::Warning,
                    QStringLiteral("Tessaline"),
                    QString::fromStdString(text),
                    QMessageBox::Ok,
                    this);
    box.exec();
}

void MainWindow::CloseWindow()
{
    close();
}

void MainWindow::closeOnSignal()
{
    // An open box holds the code that opened it (the load, a failed connection, a lost
    // service) in its own event loop. Dismissing it lets that code go on to its end, which
    // closes the window; the close below makes sure of it, and the window runs its close
    // sequence only once however often it is closed.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(widget);
        if (dialog && dialog->isVisible())
            dialog->reject();
    }
    close();
}

std::string MainWindow::FieldText(Field field)
{
    QLineEdit *edit = field == Field::Text1 ? Text1 : field == Field::Text2 ? Text2 : Text3;
    return edit->text().toStdString();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (phase_ != Phase::Loaded)
        return;
    phase_ = Phase::Shown;
    // The service is reached once the user can see the window: after its first paint, or
    // when the fallback runs out.
    connectFallback_->start();
}

void MainWindow::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // Queued, so this paint reaches the screen before the service is asked.
    if (phase_ == Phase::Shown)
        QMetaObject::invokeMethod(this, &MainWindow::activate, Qt::QueuedConnection);
}

void MainWindow::activate()
{
    if (phase_ != Phase::Shown)
        return;
    phase_ = Phase::Connected;
    connectFallback_->stop();
    host_.connectService();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->setAccepted(host_.close());
    if (event->isAccepted() && callsWindow_)
        callsWindow_->close();
}

void MainWindow::setFieldsLocked(bool locked)
{
    // Editable fields take the window-background colour, locked ones the button face.
    const QColor colour = palette().color(locked ? QPalette::Button : QPalette::Base);
    for (QLineEdit *field : {Text1, Text2, Text3}) {
        field->setEnabled(!locked);
        QPalette p = field->palette();
        p.setColor(QPalette::Base, colour);
        field->setPalette(p);
    }
}

// The tally goes where it moves nothing: the status line's tooltip and the description that
// screen readers give of it.
void MainWindow::tallyChanged()
{
    QString summary = QString::fromStdString(host_.tally().summary());
    // Rows the call log cannot take are said beside it, until they are written.
    const CsvCallLog *log = host_.callLog();
    if (log && !log->problem().isEmpty())
        summary += QLatin1Char('\n') + log->problem();
    statusText_->setToolTip(summary);
    statusText_->setAccessibleDescription(summary);
    // A tally back at no calls is a new Start: the list starts again with it.
    if (host_.tally().calls() == 0)
        calls_->clear();
    if (callsWindow_)
        callsWindow_->setTally(summary);
}
