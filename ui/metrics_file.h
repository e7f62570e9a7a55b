#pragma once

#include "metrics_exposition.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// The metrics file: the figures in the Prometheus text format, rewritten whole and atomically
// (QSaveFile: a temporary file in the same folder, then a rename) after each call and every
// 15 s. The text is made on the caller's thread, which takes microseconds, and written on a
// thread of its own, so a slow or stuck disk never holds up the cycle; only the newest text
// waits to be written. A file that cannot be written is said once on stderr, with the reason,
// and each later rewrite tries again.
class MetricsFile : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 15000;

    MetricsFile(QString path, MetricsExposition exposition, QObject *parent = nullptr);
    // Writes the last text handed over, then ends the writer's thread.
    ~MetricsFile() override;

    MetricsFile(const MetricsFile &) = delete;
    MetricsFile &operator=(const MetricsFile &) = delete;

    const QString &path() const { return path_; }
    MetricsExposition &exposition() { return exposition_; }
    // Asked before each text is made: whether the service is up.
    void setServiceUpProbe(std::function<bool()> probe) { serviceUp_ = std::move(probe); }

    // One finished call, ending now.
    void addCall(const CallRecord &record);
    // Makes the text now and hands it to the writer's thread; returns at once.
    void publish();
    // Waits until what was handed over is written (or failed); answers the failure, or empty.
    QString flush();

private:
    void writeLoop();
    void tellFailure(const QString &reason);

    const QString path_;
    MetricsExposition exposition_;
    std::function<bool()> serviceUp_;
    QTimer refresh_;
    bool told_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::string pending_;     // under mutex_
    bool hasPending_ = false; // under mutex_
    bool writing_ = false;    // under mutex_
    bool stopping_ = false;   // under mutex_
    QString lastFailure_;     // under mutex_
    std::thread writer_;
};
