/*
 * Formats call records as CSV lines and appends them to a file. append writes nothing until open
 * has succeeded; it then gets the line from row, which sends the two free texts, number and
 * reason, through cell for escaping. The other columns are formatted here or are outcome names,
 * and go in as they are.
 */
#include "telephony/cti/csv_call_log.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include <chrono>

namespace {

// An unmeasured time gives an empty cell, which keeps it apart from a measured 0.0. The decimal
// sign is a point in any locale, so it cannot split the cell.
QString milliseconds(const std::optional<double> &ms)
{
    return ms ? QString::number(*ms, 'f', 1) : QString();
}

// Local time, ISO 8601 with milliseconds and the offset written out, also when it is zero.
QString localTime(std::chrono::system_clock::time_point when)
{
    const qint64 ms
        = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    const int offset = local.offsetFromUtc();
    // The sign is written separately, so the division works on the magnitude: -12600 seconds gives
    // 210 minutes, written as -03:30.
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
           + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QStringLiteral("%1:%2")
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// The names stand in the order of the cells in row; change both together.
const char *const CsvCallLog::kHeader
    = "dialled,number,outcome,reason,ring_ms,answer_ms,talk_ms,hangup_ms\r\n";

bool CsvCallLog::open(const QString &path, QString *error)
{
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *error = file_.errorString();
        return false;
    }
    // The flush makes a failed header write show here rather than at the first call. Closing the
    // file then makes append answer false.
    if (file_.size() == 0 && (file_.write(kHeader) < 0 || !file_.flush())) {
        *error = file_.errorString();
        file_.close();
        return false;
    }
    return true;
}

bool CsvCallLog::append(const CallRecord &record)
{
    return file_.isOpen() && file_.write(row(record).toUtf8()) >= 0 && file_.flush();
}

QString CsvCallLog::row(const CallRecord &record)
{
    const QStringList cells = {
        localTime(record.dialled),
        cell(QString::fromStdString(record.number)),
        QString::fromLatin1(outcomeName(record.outcome)),
        cell(QString::fromStdString(record.reason)),
        milliseconds(record.ringMs),
        milliseconds(record.answerMs),
        milliseconds(record.talkMs),
        milliseconds(record.hangupMs),
    };
    return cells.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

QString CsvCallLog::cell(const QString &text)
{
    // A plain number, signed or not, is data to a spreadsheet and stays as dialled. Anything
    // else that starts like a formula gets a leading apostrophe, which makes it text.
    static const QRegularExpression plainNumber(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    static const QRegularExpression formulaStart(QStringLiteral("^[=+\\-@\\t\\r]"));
    QString value = text;
    // "+4930" stays as it is, while "+49 30" has a space and becomes "'+49 30".
    if (!plainNumber.match(value).hasMatch() && formulaStart.match(value).hasMatch())
        value.prepend(QLatin1Char('\''));
    // Quoting comes after the apostrophe, which so lands inside the quotes: =A1,"x" becomes
    // "'=A1,""x""".
    if (value.contains(QRegularExpression(QStringLiteral("[\",\\r\\n]"))))
        value = QLatin1Char('"') + value.replace(QLatin1Char('"'), QStringLiteral("\"\""))
                + QLatin1Char('"');
    return value;
}
