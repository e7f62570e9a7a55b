#pragma once

#include "telephony/call_record.h"

#include <QFile>
#include <QString>

// The opt-in call log: one RFC 4180 row per finished call, appended to a file the user named,
// with a header when the file is new. Each row is flushed to the system as its call ends, so
// a killed program loses at most the call in progress. A cell a spreadsheet would run as a
// formula is written so that it reads as text.
class CsvCallLog
{
public:
    static const char *const kHeader;

    // False when the file cannot be written; *error then says why.
    bool open(const QString &path, QString *error);
    // False when the row could not be written.
    bool append(const CallRecord &record);

    static QString row(const CallRecord &record);
    static QString cell(const QString &text);

private:
    QFile file_;
};
