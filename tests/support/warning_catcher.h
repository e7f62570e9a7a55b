/*
 * Swaps in a Qt message handler when a catcher is built and puts the former one back when it goes.
 * The handler is a plain function with no object of its own, so a static pointer leads it to the
 * live catcher, whose mutex guards the list between threads that log and the test that reads.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Keeps what the code under test says on stderr (its warnings) while the catcher lives.
class WarningCatcher
{
public:
    WarningCatcher()
    {
        current_ = this;
        previous_ = qInstallMessageHandler(&WarningCatcher::Handle);
    }
    ~WarningCatcher()
    {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    WarningCatcher(const WarningCatcher &) = delete;
    WarningCatcher &operator=(const WarningCatcher &) = delete;

    QStringList Warnings()
    {
        QMutexLocker lock(&mutex_);
        return warnings_;
    }
    QString All() { return Warnings().join(QLatin1Char('\n')); }

private:
    static void Handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        // Nothing is passed on to previous_, whatever the message's type.
        if (type != QtWarningMsg || !current_)
            return;
        QMutexLocker lock(&current_->mutex_);
        current_->warnings_ << text;
    }

    static inline WarningCatcher *current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    QMutex mutex_;
    QStringList warnings_;
};
