#pragma once

#include "call_record.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTimer>

#include <functional>

// The opt-in call log: one RFC 4180 row per finished call, appended to a file the user named,
// with a header when the file is new. Only a regular file whose first line is this header is
// appended to. Each row is written to the system whole or not at all as its call ends, so a
// killed program loses at most the call in progress. A row the file cannot take (a full disk)
// waits, with the rows after it, and is written once the file takes it again: tried with each
// new row, every few seconds, and at close. A cell a spreadsheet would run as a formula is
// written so that it reads as text.
class CsvCallLog
{
public:
    static const char *const kHeader;
    // Rows kept while the file takes none; beyond this the oldest are given up, and said so.
    static constexpr int kMaxWaiting = 100000;

    CsvCallLog();
    ~CsvCallLog();
    CsvCallLog(const CsvCallLog &) = delete;
    CsvCallLog &operator=(const CsvCallLog &) = delete;

    // False when the file cannot be the call log; *error then says why.
    bool open(const QString &path, QString *error);
    // False when the row has to wait, and so do the rows before it.
    bool append(const CallRecord &record);
    // Tries the waiting rows a last time; what still cannot be written is said on stderr, rows
    // and all, and the file is closed.
    void close();

    // Why rows are waiting, in one line; empty when none is.
    QString problem() const;
    int waitingRows() const { return static_cast<int>(rows_.size()); }
    // Told whenever rows start or stop waiting.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    static QString row(const CallRecord &record);
    static QString cell(const QString &text);

private:
    bool openFile(const QString &path, QString *error);
    bool readsAsCallLog(QString *error);
    bool writeWaiting();
    bool writeWhole(const QByteArray &bytes);
    void setFailure(const QString &failure);

    QFile file_;
    QString path_;
    QByteArray prefix_; // the header, or the line end that a partial last line lacks
    QList<QByteArray> rows_;
    QString failure_; // why the file took nothing the last time it was tried
    bool droppedSaid_ = false;
    QTimer retry_;
    std::function<void()> onChange_;
};
