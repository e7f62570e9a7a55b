/*
 * Checks the call log from the single cell up to a full disk. The first tests turn values and
 * records into text with the static cell() and row() and compare it with literal CSV; the later
 * ones open a log on a path in a temporary folder, append records and read the file back as bytes.
 * Expected file content is often built with row() itself, so those tests rest on the literal ones
 * for the format. Tests that need TZ, a FIFO or a limit on file size are built or run on Unix
 * only, and the helpers there restore the process state they change as their scope ends.
 */
#include "csv_call_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cctype>
#include <ctime>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

#ifdef Q_OS_UNIX
#include "support/file_size_limit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

struct CellCase
{
    const char *text;
    const char *written;
};

// Two rules meet here. A comma, a quote, a CR or an LF puts the cell in quotes, with inner quotes
// doubled; a leading =, +, -, @, tab or CR gets an apostrophe unless the whole text is a number.
// So -5 stays as it is while -2+3 becomes '-2+3. The apostrophe goes inside the quotes, as the
// HYPERLINK case shows: placed outside, it would keep the cell from starting with its quote.
TEST(CsvCell, QuotesAndDisarmsWhatASpreadsheetWouldMisread)
{
    for (const CellCase &c : {
             CellCase{"10", "10"},
             CellCase{"+4930123456", "+4930123456"}, // a number stays the number dialled
             CellCase{"-5", "-5"},
             CellCase{"486 Busy Here", "486 Busy Here"},
             CellCase{"a,b", "\"a,b\""},
             CellCase{"say \"hi\"", "\"say \"\"hi\"\"\""},
             CellCase{"two\r\nlines", "\"two\r\nlines\""},
             CellCase{"two\rlines", "\"two\rlines\""}, // a lone CR ends a line for many readers
             CellCase{"two\nlines", "\"two\nlines\""},
             CellCase{"\r=1", "\"'\r=1\""},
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

#ifdef Q_OS_UNIX
// The time zone of this process, for one test: the local time of the rows is this zone's.
class LocalZone
{
public:
    // The old value is read in the initialisers, before the body overwrites it. tzset() makes the
    // C library take up the new TZ at once.
    explicit LocalZone(const char *tz)
        : saved_(qgetenv("TZ"))
        , had_(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", tz);
        tzset();
    }
    ~LocalZone()
    {
        // An unset TZ and an empty one can mean different zones, so the flag decides between
        // restoring the value and removing the variable.
        if (had_)
            qputenv("TZ", saved_);
        else
            qunsetenv("TZ");
        tzset();
    }
    // A copy would restore TZ a second time, possibly in the middle of another test.
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    QByteArray saved_;
    bool had_;
};
#endif

struct ZoneCase
{
    // The sign is the reverse of the ISO one: CET-1 is one hour ahead of UTC and is written
    // +01:00, and <-0330>3:30 is behind it and is written -03:30.
    const char *tz; // POSIX rules, so that no zone database is needed
    qint64 msSinceEpoch;
    // The first cell of the row as expected, with milliseconds and the offset in force at that
    // moment. The CET zone appears twice, for winter (+01:00) and summer (+02:00).
    const char *dialled;
};

void PrintTo(const ZoneCase &c, std::ostream *os)
{
    *os << c.tz << " " << c.dialled;
}

class CsvRow : public testing::TestWithParam<ZoneCase>
{
};

TEST_P(CsvRow, HasEveryColumnWithTheLocalTimeAndItsOffset)
{
#ifndef Q_OS_UNIX
    GTEST_SKIP() << "the zone is given as POSIX rules in TZ";
#else
    // Has to live until the end of the test, since both row() and the reading back happen under
    // this zone.
    const LocalZone zone(GetParam().tz);
    CallRecord r;
    r.dialled
        = std::chrono::system_clock::time_point(std::chrono::milliseconds(GetParam().msSinceEpoch));
    r.number = "+4930123456";
    r.outcome = CallOutcome::Answered;
    r.reason = "Connection reset by user";
    // One decimal, rounded: 20.04 gives 20.0 and 1000.26 gives 1000.3. The twelve columns after
    // the talk time are not set in this record, which leaves twelve commas before the line end.
    r.ringMs = 20.04;
    r.answerMs = 50.0;
    r.talkMs = 1000.26;
    const QString row = CsvCallLog::row(r);
    EXPECT_EQ(
        row.toStdString(),
        std::string(GetParam().dialled)
            + ",+4930123456,answered,Connection reset by user,20.0,50.0,1000.3,,,,,,,,,,,,\r\n");
    // A reader of the log gets the very moment back.
    const QDateTime read
        = QDateTime::fromString(row.section(QLatin1Char(','), 0, 0), Qt::ISODateWithMs);
    // Stops here when the text cannot be parsed, because the milliseconds of an invalid QDateTime
    // say nothing.
    ASSERT_TRUE(read.isValid()) << row.toStdString();
    EXPECT_EQ(read.toMSecsSinceEpoch(), GetParam().msSinceEpoch);
#endif
}

// The media columns: audio as yes or no, milliseconds with one decimal, the loss and the MOS
// with two, and empty cells for what the service did not say.
TEST(CsvRow, MediaAndVoiceColumns)
{
    // The comparison takes just the end of the row, so neither the zone of the machine nor the
    // earlier columns matter. In order, 0.4 loss gives 0.40, 1.26 jitter gives 1.3, 3.282 round
    // trip gives 3.3 and a MOS of 4.3816 gives 4.38.
    CallRecord r;
    r.outcome = CallOutcome::Answered;
    r.audio = true;
    r.firstAudioMs = 2.04;
    r.media = MediaStats{250, 0.4, 1.26, 3.282};
    r.mos = 4.3816;
    r.voiceCheck = VoiceCheck{true, 20.04, true, 61.26};
    EXPECT_THAT(CsvCallLog::row(r).toStdString(),
                testing::EndsWith(",yes,2.0,250,0.40,1.3,3.3,4.38,yes,20.0,yes,61.3\r\n"));
    // A known false or zero must stay distinct from a value that is missing: audio false is
    // written as no and zero packets as 0, while each empty optional leaves an empty cell.
    r.audio = false;
    r.firstAudioMs.reset();
    r.media = MediaStats{0, std::nullopt, std::nullopt, std::nullopt};
    r.mos.reset();
    r.voiceCheck = VoiceCheck{false, std::nullopt, false, std::nullopt};
    EXPECT_THAT(CsvCallLog::row(r).toStdString(), testing::EndsWith(",no,,0,,,,,no,,no,\r\n"));
}

// 2025-12-16T16:00:00.123Z and 2025-06-15T15:06:40Z.
INSTANTIATE_TEST_SUITE_P(
    Zones,
    CsvRow,
    testing::Values(
        ZoneCase{"CET-1CEST,M3.5.0,M10.5.0/3", 1765900800123, "2025-12-16T17:00:00.123+01:00"},
        ZoneCase{"CET-1CEST,M3.5.0,M10.5.0/3", 1750000000000, "2025-06-15T17:06:40.000+02:00"},
        ZoneCase{"<+0530>-5:30", 1765900800123, "2025-12-16T21:30:00.123+05:30"},
        ZoneCase{"<+14>-14", 1765900800123, "2025-12-17T06:00:00.123+14:00"},
        ZoneCase{"<-0330>3:30", 1765900800123, "2025-12-16T12:30:00.123-03:30"},
        ZoneCase{"UTC0", 1765900800123, "2025-12-16T16:00:00.123+00:00"}));

TEST(CsvCallLog, WritesTheHeaderOnlyWhenTheFileIsNew)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("calls.csv"));
    CallRecord r;
    r.number = "10";
    // Each round opens a new log on the same path. The first leaves the header and one row, so two
    // line ends; the second adds a row alone, so three. The read happens while the log is still
    // open, which shows that the row does not wait for the close.
    for (int run = 0; run < 2; ++run) {
        CsvCallLog log;
        QString error;
        ASSERT_TRUE(log.open(path, &error)) << error.toStdString();
        ASSERT_TRUE(log.append(r));
        // Flushed as the call ends: readable at once by another process.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().count("\r\n"), 2 + run);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith(CsvCallLog::kHeader));
    // Together with the check above, the one header is at the very start and the second opening
    // added none.
    EXPECT_EQ(text.count(CsvCallLog::kHeader), 1);
}

// A missing parent folder is not created, and an existing folder is not taken for a file. After a
// failed open(), append() has to return false.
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

// A file that cannot be opened reads as empty, so a comparison with expected bytes fails unless
// those are empty too.
QByteArray ReadFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. The QFile closes on return and so flushes its buffer, which the log
// opened next relies on.
bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The tests call this once for the record they append and again for the expected row, so two calls
// with the same number must give the same text.
CallRecord NumberCalled(const char *number)
{
    CallRecord r;
    r.number = number;
    return r;
}

struct ExistingCase
{
    const char *name;
    const char *before; // the file's content before the log opens it
    // Whether open() is to accept the file.
    bool appended;
    const char *between; // when appended: what comes between that content and the new row
};

void PrintTo(const ExistingCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExistingLog : public testing::TestWithParam<ExistingCase>
{
};

TEST_P(ExistingLog, IsAppendedToOnlyUnderItsOwnHeaderAndOnAFreshLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("calls.csv"));
    const QByteArray before(GetParam().before);
    ASSERT_TRUE(WriteFile(path, before));
    CsvCallLog log;
    QString error;
    ASSERT_EQ(log.open(path, &error), GetParam().appended) << error.toStdString();
    // A refused file must come through unharmed: the message speaks of the header, a later
    // append() fails, and the bytes are the same as before.
    if (!GetParam().appended) {
        EXPECT_THAT(error.toStdString(), testing::HasSubstr("header"));
        EXPECT_FALSE(log.append(NumberCalled("10")));
        EXPECT_EQ(ReadFile(path), before); // untouched
        return;
    }
    EXPECT_TRUE(error.isEmpty());
    ASSERT_TRUE(log.append(NumberCalled("10")));
    const QByteArray row = CsvCallLog::row(NumberCalled("10")).toUtf8();
    // The file is looked at after the row is in, so it does not matter to the test whether opening
    // or appending wrote the header or the missing line end.
    EXPECT_EQ(ReadFile(path), before + GetParam().between + row);
}

// Each macro extends the one before: 8 columns, then 15, then 19. As macros they join with
// neighbouring literals, as in HEADER "\r\n", which a constant could not do. HEADER has to match
// what the log writes, or the accepted cases below fail.
#define OLD_HEADER "dialled,number,outcome,reason,ring_ms,answer_ms,talk_ms,hangup_ms"
#define MEDIA_HEADER OLD_HEADER ",audio,first_audio_ms,rx_packets,loss_pct,jitter_ms,rtt_ms,mos"
#define HEADER MEDIA_HEADER ",voice,voice_ms,echo,echo_ms"

// A file is accepted when it is empty or its first line is exactly the header, whether ended by
// CRLF, LF or nothing; a header that is merely a prefix of the line, or the reverse, is refused.
// In the byte order mark case the escapes are a literal of their own: joined to the header, \xbf
// would take in the d of dialled as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Contents,
    ExistingLog,
    testing::Values(ExistingCase{"empty", "", true, HEADER "\r\n"},
                    ExistingCase{"the header", HEADER "\r\n", true, ""},
                    ExistingCase{"rows", HEADER "\r\nrow\r\n", true, ""},
                    ExistingCase{"a last line without its end", HEADER "\r\nrow", true, "\r\n"},
                    ExistingCase{"the header without its end", HEADER, true, "\r\n"},
                    ExistingCase{"lines ended by LF alone", HEADER "\nrow\n", true, ""},
                    ExistingCase{"another header", "a,b,c\r\n", false, ""},
                    ExistingCase{"fewer columns", "dialled,number,outcome\r\n", false, ""},
                    ExistingCase{"more columns", HEADER ",extra\r\n", false, ""},
                    ExistingCase{"the columns before media", OLD_HEADER "\r\nrow\r\n", false, ""},
                    ExistingCase{"the columns before voice", MEDIA_HEADER "\r\nrow\r\n", false, ""},
                    ExistingCase{"a byte order mark", "\xef\xbb\xbf" HEADER "\r\n", false, ""},
                    ExistingCase{"no header", "\r\n" HEADER "\r\n", false, ""}),
    [](const testing::TestParamInfo<ExistingCase> &param) {
        // GoogleTest names may not hold spaces, so these are dropped: "the header" becomes
        // theheader. Two cases must still differ after that. The cast is needed because isalnum is
        // undefined for negative char values.
        std::string name;
        for (const char *c = param.param.name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

#ifdef Q_OS_UNIX
// Opening a FIFO for writing waits for a reader; the log must refuse it without waiting.
// Should it ever wait, a reader comes after a while so that the test fails instead of hanging.
TEST(CsvCallLog, RefusesAFifoOrADeviceWithoutWaitingOnIt)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Shared by the two threads: the main one sets it once open() has returned, and the reader
    // polls it.
    std::atomic<bool> opened{false};
    std::thread reader([&] {
        // Up to 1000 waits of 10 ms, so about ten seconds before the reader steps in.
        for (int i = 0; i < 1000 && !opened; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!opened) {
            // With O_NONBLOCK, opening a FIFO for reading returns at once even without a writer.
            // The descriptor then stays open until the log's open() has come back, so that a
            // blocked writer is released.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
            while (!opened)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::close(fd);
        }
    });
    CsvCallLog log;
    QString error;
    const bool accepted = log.open(fifo, &error);
    // Must come before the join, or the reader could wait for the flag without end. The results
    // are checked after it, when no thread is left running.
    opened = true;
    reader.join();
    EXPECT_FALSE(accepted);
    EXPECT_EQ(error, QStringLiteral("not a regular file"));

    // Opening this device would not block and writes to it would succeed, so it is the kind of
    // file that has to be the reason for refusal.
    EXPECT_FALSE(log.open(QStringLiteral("/dev/null"), &error));
    EXPECT_EQ(error, QStringLiteral("not a regular file"));
}

// What goes to standard error while it lives.
class Warnings
{
public:
    // While installed, the handler keeps the messages and does not pass them on. The previous one
    // is kept so that the destructor can put it back.
    Warnings() { previous_ = qInstallMessageHandler(&Warnings::Catch); }
    ~Warnings() { qInstallMessageHandler(previous_); }
    Warnings(const Warnings &) = delete;
    Warnings &operator=(const Warnings &) = delete;

    // Empties the list as it returns it, so each call gives what came since the last one.
    QStringList Take() { return std::exchange(caught(), {}); }

private:
    // Qt takes a plain function as handler, with no object to go with it, so the list is static
    // and reached from the static Catch.
    static QStringList &caught()
    {
        static QStringList lines;
        return lines;
    }
    static void Catch(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        caught() << message;
    }

    QtMessageHandler previous_;
};

// The disk fills up halfway through a row: the row is taken back, it and the rows after it
// wait, the first failure is said once, and they are all written, in order, once space
// returns.
TEST(CsvCallLog, AFullDiskDelaysRowsButNeverCutsOrLosesOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("calls.csv"));
    CsvCallLog log;
    QString error;
    ASSERT_TRUE(log.open(path, &error)) << error.toStdString();
    ASSERT_TRUE(log.append(NumberCalled("1")));
    const QByteArray before = ReadFile(path);
    const QByteArray second = CsvCallLog::row(NumberCalled("2")).toUtf8();
    const QByteArray third = CsvCallLog::row(NumberCalled("3")).toUtf8();
    int changes = 0;
    log.setOnChange([&] { ++changes; });
    Warnings warnings;
    {
        // The file may grow by half of the second row, so a write of it starts and then fails
        // partway. Leaving this block brings the space back.
        FileSizeLimit full(static_cast<rlim_t>(before.size() + second.size() / 2));
        EXPECT_FALSE(log.append(NumberCalled("2")));
        EXPECT_EQ(ReadFile(path), before); // no half row
        // The third row has to queue behind the second; the count of 2 below and the order at the
        // end both depend on it.
        EXPECT_FALSE(log.append(NumberCalled("3")));
        EXPECT_EQ(ReadFile(path), before);
        EXPECT_EQ(log.waitingRows(), 2);
        EXPECT_THAT(log.problem().toStdString(),
                    testing::AllOf(testing::HasSubstr(path.toStdString()),
                                   testing::HasSubstr("2 rows waiting")));
        EXPECT_GE(changes, 1);
        // Two appends failed, yet one line was said.
        const QStringList said = warnings.Take();
        ASSERT_EQ(said.size(), 1) << said.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(
            said[0].startsWith(QStringLiteral("tessaline: cannot write to the call log ") + path))
            << said[0].toStdString();
    }
    // Space is back: the next try writes them without a new row to push it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.waitingRows() == 0; }, 10000));
    // The wait above runs the event loop, which lets the log's own retry happen. The order is that
    // of the calls, with nothing doubled and no trace of the half row.
    EXPECT_EQ(ReadFile(path), before + second + third);
    EXPECT_TRUE(log.problem().isEmpty());
    EXPECT_EQ(warnings.Take().size(), 1); // that it writes again
}

TEST(CsvCallLog, RowsWaitingAtCloseAreTriedOnceMoreThenSaid)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("calls.csv"));
    Warnings warnings;
    {
        CsvCallLog log;
        QString error;
        ASSERT_TRUE(log.open(path, &error)) << error.toStdString();
        const QByteArray header = ReadFile(path);
        // The limit is the present size, so not one byte of a row fits.
        FileSizeLimit full(static_cast<rlim_t>(header.size()));
        EXPECT_FALSE(log.append(NumberCalled("1")));
        // No event loop runs between this and close(), so a timed retry cannot be what writes the
        // row: close() has to do it.
        full.lift();
        log.close(); // before the next try would have come
        EXPECT_EQ(ReadFile(path), header + CsvCallLog::row(NumberCalled("1")).toUtf8());
    }
    // Discards what the first half said, so that the count of three below covers the second log
    // alone.
    warnings.Take();
    {
        CsvCallLog log;
        QString error;
        ASSERT_TRUE(log.open(path, &error)) << error.toStdString();
        const QByteArray before = ReadFile(path);
        FileSizeLimit full(static_cast<rlim_t>(before.size()));
        EXPECT_FALSE(log.append(NumberCalled("2")));
        log.close();
        EXPECT_EQ(ReadFile(path), before);
        // Not lost without a word: the row goes to standard error as it would have been written.
        const QStringList said = warnings.Take();
        // First the failed append, then the summary at close, then the row itself. The row is
        // trimmed because the message carries no line end of its own.
        ASSERT_EQ(said.size(), 3) << said.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(said[1].startsWith(QStringLiteral("tessaline: the call log ") + path
                                       + QStringLiteral(" could not take 1 row (")))
            << said[1].toStdString();
        EXPECT_EQ(said[2], CsvCallLog::row(NumberCalled("2")).trimmed());
    }
}
#endif

} // namespace
