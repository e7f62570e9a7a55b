#pragma once

#include "main_window.h"
#include "provider_registry.h"
#include "status_label.h"
#include "support/baresip_instance.h" // WaitUntil
#include "support/message_catcher.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

// The real window, driven as a user would in the end-to-end tests: opened on a service
// setting, fields filled, buttons clicked, the status line read. Message boxes are caught and
// dismissed; each status is also recorded as its interval starts, since a hang-up on loopback
// can leave a status up for too short a time to see by looking now and then.
class WindowDriver
{
protected:
    // Loads and shows the window on the service; true once logged in, false when a
    // connection step failed (its message box is in catcher->seen).
    bool OpenWindow(const QString &setting)
    {
        QString error;
        window = std::make_unique<MainWindow>(ProviderRegistry::factoryFor(setting, &error));
        if (!error.isEmpty())
            ADD_FAILURE() << error.toStdString();
        catcher = std::make_unique<MessageCatcher>(window.get());
        window->cycleTimer().setArmObserver(
            [this](std::int32_t) { statuses.push_back(Status().toStdString()); });
        if (!window->Load(false))
            return false;
        window->show();
        return WaitUntil([&] { return window->control().loggedIn() || !catcher->seen.empty(); })
               && window->control().loggedIn();
    }

    // The call log, in a folder that lasts as long as the test.
    QString UseCallLog()
    {
        QString path = logDir_.filePath(QStringLiteral("calls.csv"));
        auto log = std::make_unique<CsvCallLog>();
        QString error;
        EXPECT_TRUE(log->open(path, &error)) << error.toStdString();
        window->setCallLog(std::move(log));
        return path;
    }

    void Fill(const QString &number, const QString &call, const QString &standby)
    {
        window->findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(number);
        window->findChild<QLineEdit *>(QStringLiteral("Text2"))->setText(call);
        window->findChild<QLineEdit *>(QStringLiteral("Text3"))->setText(standby);
    }
    void Click(const char *name)
    {
        QTest::mouseClick(window->findChild<QPushButton *>(QLatin1String(name)), Qt::LeftButton);
    }
    QString Status()
    {
        return window->findChild<StatusLabel *>(QStringLiteral("StatusText"))->text();
    }
    bool WaitForStatus(const char *status, int timeoutMs = 10000)
    {
        return WaitUntil([&] { return Status() == QLatin1String(status); }, timeoutMs);
    }
    // Starts the cycle and stops it once `count` calls have ended; false if they never did.
    bool RunUntilCallsEnded(int count)
    {
        Click("Command1");
        const bool ended = WaitUntil([&] { return window->tally().calls() >= count; });
        Click("Command2");
        return ended;
    }
    // The first `count` statuses the cycle showed, waiting until there are that many.
    std::vector<std::string> FirstStatuses(std::size_t count)
    {
        if (!WaitUntil([&] { return statuses.size() >= count; }))
            return statuses;
        return std::vector<std::string>(statuses.begin(),
                                        statuses.begin() + static_cast<std::ptrdiff_t>(count));
    }

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<MessageCatcher> catcher;
    std::vector<std::string> statuses; // each as its interval started

private:
    QTemporaryDir logDir_;
};

// The cells of the log's rows after its header, each row split at its commas (no cell here
// holds one).
inline QList<QList<QByteArray>> LoggedRows(const QString &path)
{
    QFile file(path);
    QList<QList<QByteArray>> rows;
    if (!file.open(QIODevice::ReadOnly))
        return rows;
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    for (const QByteArray &line : lines.mid(1))
        rows.push_back(line.trimmed().split(','));
    return rows;
}

// The call log's columns that the tests read.
enum LogColumn {
    ColOutcome = 2,
    ColHangupMs = 7,
    ColAudio,
    ColFirstAudio,
    ColRxPackets,
    ColLoss,
    ColJitter,
    ColRtt,
    ColMos,
    ColVoice,
    ColVoiceMs,
    ColEcho,
    ColEchoMs
};
