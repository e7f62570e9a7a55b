#pragma once

#include "call_record.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <string>
#include <vector>

// The JUnit XML report of a headless run, which CI systems read: one testsuite, one testcase
// per call in the order they were dialled, named after the call's number in the run and the
// number dialled, its time the call's length (from the answer to the end; 0 for a call never
// answered, left out when the end was never reported), and a failure for each call that
// counts as failed, its message the outcome and the reason; and when the run could not start or
// go on, one more case, "run", in error. Written whole at the end, or not at all.
class JunitReport
{
public:
    // Whether a report can be written at `path` at the end; found without changing the file.
    static bool canWrite(const QString &path, QString *error);

    // The run begins: the suite's timestamp and time count from here.
    void begin();
    // `details`: the call's line, the failure's text.
    void add(const CallRecord &record, const std::string &details);
    // The run could not start or could not go on: why, in a case of its own, in error.
    void addError(const std::string &message);
    // False, with *error saying why, when the file could not be written.
    bool write(const QString &path, QString *error) const;

private:
    struct Case
    {
        CallRecord record;
        std::string details;
    };

    std::vector<Case> cases_;
    std::vector<std::string> errors_;
    QDateTime began_;
    QElapsedTimer clock_;
};
