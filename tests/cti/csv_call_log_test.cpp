/*
 * Checks the CSV call log at three levels: the escaping of one cell, the row made from a call's
 * record, and the file those rows are appended to. Cells and rows are compared with fixed text.
 * The file tests work in a temporary folder and need a successful open before an append.
 */
#include "telephony/cti/csv_call_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

struct CellCase
{
    const char *text;
    const char *written;
};

TEST(CsvCell, QuotesAndDisarmsWhatASpreadsheetWouldMisread)
{
    // Escaping has two steps: a formula first gets a leading apostrophe, then a text with commas,
    // quotes or line breaks is quoted and its inner quotes doubled. So -5 stays a number, -2+3
    // gets the apostrophe, and the HYPERLINK cell gets both.
    for (const CellCase &c : {
             CellCase{"10", "10"},
             CellCase{"+4930123456", "+4930123456"}, // a number stays the number dialled
             CellCase{"-5", "-5"},
             CellCase{"486 Busy Here", "486 Busy Here"},
             CellCase{"a,b", "\"a,b\""},
             CellCase{"say \"hi\"", "\"say \"\"hi\"\"\""},
             CellCase{"two\r\nlines", "\"two\r\nlines\""},
             CellCase{"=1+1", "'=1+1"},
             CellCase{"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
             CellCase{"-2+3", "'-2+3"},
             CellCase{"@SUM(A1)", "'@SUM(A1)"},
             CellCase{"\t=1", "'\t=1"},
             CellCase{"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
             CellCase{"", ""},
         })
        EXPECT_EQ(CsvCallLog::cell(QString::fromUtf8(c.text)).toStdString(), c.written) << c.text;
}

TEST(CsvRow, HasEveryColumnWithTheLocalTimeAndItsOffset)
{
    CallRecord r;
    r.dialled = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765900800123));
    r.number = "+4930123456";
    r.outcome = CallOutcome::Answered;
    r.reason = "Connection reset by user";
    // Times are written with one decimal: 20.04 becomes 20.0 and 1000.26 becomes 1000.3. A time
    // left unset gives an empty cell, hence the comma right before the line end.
    r.ringMs = 20.04;
    r.answerMs = 50.0;
    r.talkMs = 1000.26;
    const QString row = CsvCallLog::row(r);
    // Formatted in the local zone here too, so the test holds wherever it runs.
    const QString when = QDateTime::fromMSecsSinceEpoch(1765900800123)
                             .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    EXPECT_TRUE(row.startsWith(when)) << row.toStdString();
    static const QRegularExpression offset(QStringLiteral("^[^,]+\\.123[+-][0-9]{2}:[0-9]{2},"));
    EXPECT_TRUE(offset.match(row).hasMatch()) << row.toStdString();
    EXPECT_TRUE(row.endsWith(
        QStringLiteral(",+4930123456,answered,Connection reset by user,20.0,50.0,1000.3,\r\n")))
        << row.toStdString();
}

TEST(CsvCallLog, WritesTheHeaderOnlyWhenTheFileIsNew)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("calls.csv"));
    CallRecord r;
    r.number = "10";
    for (int run = 0; run < 2; ++run) {
        CsvCallLog log;
        QString error;
        ASSERT_TRUE(log.open(path, &error)) << error.toStdString();
        ASSERT_TRUE(log.append(r));
        // Flushed as the call ends: readable at once by another process.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The first run leaves the header and one row, 2 line ends; the second adds a row but no
        // header, so 3.
        EXPECT_EQ(file.readAll().count("\r\n"), 2 + run);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith(CsvCallLog::kHeader));
    EXPECT_EQ(text.count(CsvCallLog::kHeader), 1);
}

TEST(CsvCallLog, RefusesAPathThatCannotBeWritten)
{
    QTemporaryDir dir;
    CsvCallLog log;
    QString error;
    EXPECT_FALSE(log.open(dir.filePath(QStringLiteral("no/such/folder/calls.csv")), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(log.open(dir.path(), &error)); // a folder
    EXPECT_FALSE(log.append(CallRecord()));
}

} // namespace
