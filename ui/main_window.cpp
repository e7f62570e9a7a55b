#include "main_window.h"
#include "read_number.h"
#include "status_label.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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
    , ACTFrontCtl1(new CtiControl(std::move(service), CtiStoredSettings{}, this))
    , timer_(this, [this] { onCycleTimer(); })
    , cycle_(*ACTFrontCtl1, *this, timer_)
    , connection_(cycle_, *ACTFrontCtl1, *this)
{
    ACTFrontCtl1->setObjectName(QStringLiteral("ACTFrontCtl1"));
    // Should no paint come once the window is shown (it starts covered, say), this connects.
    connectFallback_ = new QTimer(this);
    connectFallback_->setObjectName(QStringLiteral("ConnectFallback"));
    connectFallback_->setSingleShot(true);
    connectFallback_->setInterval(500);
    connect(connectFallback_, &QTimer::timeout, this, &MainWindow::activate);
    ACTFrontCtl1->setListener(this);
    ACTFrontCtl1->callResults().setSink([this](const CallRecord &r) { onCallRecord(r); });
    buildForm();
}

MainWindow::~MainWindow()
{
    // The control outlives this body and still releases its call: nothing of it comes here.
    ACTFrontCtl1->setListener(nullptr);
    ACTFrontCtl1->callResults().setSink({});
    // A window destroyed without its close still releases the line, here while all of it is
    // whole: the provider's waits run the event loop, which may bring this window's events.
    phase_ = Phase::Closed;
    timer_.Cancel();
    ACTFrontCtl1->CloseService();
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

    connect(Command1, &QPushButton::clicked, this, &MainWindow::onStart);
    connect(Command2, &QPushButton::clicked, this, &MainWindow::onStop);
}

bool MainWindow::Load(bool anotherCopyRunning)
{
    if (anotherCopyRunning) {
        ShowMessage("The application is already running.", Icon::Error);
        CloseWindow();
        return false;
    }
    cycle_.reset();
    return true;
}

void MainWindow::setCallLog(std::unique_ptr<CsvCallLog> log)
{
    callLog_ = std::move(log);
    if (callLog_)
        callLog_->setOnChange([this] { showTally(); });
    showTally();
}

void MainWindow::SetStatus(const std::string &text)
{
    statusText_->setText(QString::fromStdString(text));
}

void MainWindow::ShowMessage(const std::string &text, Icon icon)
{
    // A close is on its way: a box would hold it up (for good, under a signal), and whoever
    // asked to close will not read it.
    if (closeWanted_) {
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
    if (phase_ != Phase::Shown || queuedWhileBusy([this] { activate(); }))
        return;
    const Entry entry(*this);
    phase_ = Phase::Connected;
    connectFallback_->stop();
    connection_.ConnectService();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (phase_ != Phase::Closed && entries_ > 0) {
        event->ignore();
        if (!std::exchange(closeWanted_, true))
            deferred_.push_back([this] { close(); });
        return;
    }
    if (phase_ != Phase::Closed) {
        const Entry entry(*this);
        closeWanted_ = false;
        phase_ = Phase::Closed;
        deferred_.clear(); // nothing that waited concerns a closed window
        connection_.CloseSequence();
        // There is no later: what the close sequence recorded, and what was still queued, is
        // kept now.
        keepRecords();
        if (callLog_)
            callLog_->close();
    }
    event->accept();
}

// The window runs one entry into the cycle and the service connection at a time. Another can
// come while one is at work only from inside a wait: a provider's (which runs the event loop,
// user input held back) or a message box's. It then waits its turn, in order: the connection
// is never entered again in the middle of an operation, and a close asked for meanwhile (the
// close box, a signal, CloseWindow) runs once, when the entry at work is over.
bool MainWindow::queuedWhileBusy(std::function<void()> entry)
{
    if (entries_ == 0)
        return false;
    deferred_.push_back(std::move(entry));
    return true;
}

MainWindow::Entry::Entry(MainWindow &window)
    : window_(window)
{
    ++window_.entries_;
}

MainWindow::Entry::~Entry()
{
    if (--window_.entries_ > 0 || window_.draining_)
        return;
    window_.draining_ = true;
    while (!window_.deferred_.empty()) {
        const std::function<void()> next = std::move(window_.deferred_.front());
        window_.deferred_.pop_front();
        next();
    }
    window_.draining_ = false;
}

void MainWindow::onCycleTimer()
{
    if (queuedWhileBusy([this] { onCycleTimer(); }))
        return;
    const Entry entry(*this);
    cycle_.TimerStep();
    // A timer step that leads to "Waiting for disconnection" hung up because the call duration
    // ran out: the one hang-up after which a call counts as answered. Every other one (Stop,
    // a close) cuts the call short.
    if (cycle_.state() == StateWaitingForDisconnect)
        ACTFrontCtl1->callResults().hungUpForDuration();
}

void MainWindow::CallProgress()
{
    if (queuedWhileBusy([this] { CallProgress(); }))
        return;
    const Entry entry(*this);
    cycle_.OnCallProgress();
}

void MainWindow::CallEnded()
{
    if (queuedWhileBusy([this] { CallEnded(); }))
        return;
    const Entry entry(*this);
    cycle_.OnCallEnded();
}

void MainWindow::CallCleared(const std::string &reason)
{
    if (queuedWhileBusy([this, reason] { CallCleared(reason); }))
        return;
    const Entry entry(*this);
    cycle_.OnCallEnded();
}

void MainWindow::ServiceStopped(const std::string &reason)
{
    if (queuedWhileBusy([this, reason] { ServiceStopped(reason); }))
        return;
    const Entry entry(*this);
    connection_.OnServiceStopped();
}

void MainWindow::onStart()
{
    if (queuedWhileBusy([this] { onStart(); }))
        return;
    const Entry entry(*this);
    if (ReadNumber(FieldText(Field::Text2)) < 0.1 || ReadNumber(FieldText(Field::Text3)) < 0.1) {
        ShowMessage("Invalid parameters.", Icon::Warning);
        return;
    }
    setFieldsLocked(true);
    ACTFrontCtl1->setCallDuration(DurationToMs(FieldText(Field::Text2)));
    tally_.reset();
    showTally();
    cycle_.BeginCycle();
}

void MainWindow::onStop()
{
    if (queuedWhileBusy([this] { onStop(); }))
        return;
    const Entry entry(*this);
    cycle_.HaltCycle();
    setFieldsLocked(false);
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

void MainWindow::onCallRecord(const CallRecord &record)
{
    records_.push_back(record);
    // A call ends on the way to the cycle's next step: the row is written once that step has
    // armed its timer, so the log costs the cycle's timing nothing. While closing there is no
    // later.
    if (phase_ == Phase::Closed)
        keepRecords();
    else if (records_.size() == 1)
        QMetaObject::invokeMethod(this, &MainWindow::keepRecords, Qt::QueuedConnection);
}

void MainWindow::keepRecords()
{
    if (records_.empty())
        return;
    const std::vector<CallRecord> records = std::move(records_);
    records_.clear();
    for (const CallRecord &record : records) {
        tally_.add(record);
        if (callLog_)
            callLog_->append(record);
    }
    showTally();
}

// The tally goes where it moves nothing: the status line's tooltip and the description that
// screen readers give of it.
void MainWindow::showTally()
{
    QString summary = QString::fromStdString(tally_.summary());
    // Rows the call log cannot take are said beside it, until they are written.
    if (callLog_ && !callLog_->problem().isEmpty())
        summary += QLatin1Char('\n') + callLog_->problem();
    statusText_->setToolTip(summary);
    statusText_->setAccessibleDescription(summary);
}
