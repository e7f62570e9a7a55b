// `tessaline --headless` run as a script or a CI job runs it, with no display at all, on the
// built-in simulated service, which traces what it is asked into a file: the calls it makes and
// when it stops, what it prints, its call log and JUnit report, and its exit status.
#include "support/file_size_limit.h"
#include "support/headless_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using testing::HasSubstr;

// What a JUnit report holds, as a CI system reads it.
struct Junit
{
    bool parsed = false;
    QString error;
    int suites = 0;
    int tests = 0;    // the suite's attribute
    int failures = 0; // the suite's attribute
    int errors = 0;   // the suite's attribute
    QStringList names;
    QStringList times;
    QStringList failureMessages;
    QStringList errorMessages;
};

Junit ReadJunit(const QByteArray &text)
{
    Junit junit;
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("testsuite")) {
            ++junit.suites;
            junit.tests = a.value(QLatin1String("tests")).toInt();
            junit.failures = a.value(QLatin1String("failures")).toInt();
            junit.errors = a.value(QLatin1String("errors")).toInt();
        } else if (xml.name() == QLatin1String("testcase")) {
            junit.names << a.value(QLatin1String("name")).toString();
            junit.times << a.value(QLatin1String("time")).toString();
        } else if (xml.name() == QLatin1String("failure")) {
            junit.failureMessages << a.value(QLatin1String("message")).toString();
        } else if (xml.name() == QLatin1String("error")) {
            junit.errorMessages << a.value(QLatin1String("message")).toString();
        }
    }
    junit.parsed = !xml.hasError() && junit.suites == 1;
    junit.error = xml.errorString();
    return junit;
}

class HeadlessTest : public testing::Test
{
protected:
    QString Path(const char *name) const { return dir_.filePath(QLatin1String(name)); }
    QString Trace() const { return Path("trace"); }
    QString Sim(const QString &parameters = QString()) const
    {
        return QStringLiteral("sim:trace=") + Trace()
               + (parameters.isEmpty() ? QString() : QLatin1Char(',') + parameters);
    }
    std::unique_ptr<HeadlessProcess> Run(const QString &service,
                                         const QStringList &options,
                                         const QString &callLog = QString(),
                                         const std::function<void(QProcess &)> &prepare = {})
    {
        return std::make_unique<HeadlessProcess>(
            QStringLiteral(TESSALINE_BINARY), runtime_.path(), service, options, callLog, prepare);
    }

    QTemporaryDir dir_;
    QTemporaryDir runtime_;
};

TEST_F(HeadlessTest, FiveCallsEndTheRunWithTheirLinesRowsAndReport)
{
    const QString log = Path("calls.csv");
    const QString junit = Path("report.xml");
    auto run = Run(Sim(QStringLiteral("ring=20,answer=30,voice=yes,echo=50")),
                   {QStringLiteral("--calls"),
                    QStringLiteral("5"),
                    QStringLiteral("--call-duration"),
                    QStringLiteral("0.3"),
                    QStringLiteral("--standby=0.2"),
                    QStringLiteral("--junit"),
                    junit},
                   log);
    ASSERT_EQ(run->Finish(), 0) << run->Err().data();

    // Five dials and no sixth, then the close sequence as at a window's close.
    const QByteArray trace = FileText(Trace());
    EXPECT_EQ(trace.count("dial 10\n"), 5) << trace.data();
    EXPECT_TRUE(trace.startsWith("open\nlogin\n")) << trace.data();
    EXPECT_TRUE(trace.endsWith("logout\nclose\n")) << trace.data();

    const QList<QByteArray> lines = run->Lines();
    ASSERT_EQ(lines.size(), 6) << run->Out().data();
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(lines[i].startsWith(
            QStringLiteral("call=%1 number=10 outcome=answered ").arg(i + 1).toUtf8()))
            << lines[i].data();
        EXPECT_THAT(lines[i].toStdString(),
                    testing::MatchesRegex(".* talk_ms=[0-9]+\\.[0-9] .* audio=yes mos=[^ ]+ "
                                          "voice=yes voice_ms=0.0 echo=yes echo_ms=50.0"));
    }
    EXPECT_THAT(lines[5].toStdString(),
                testing::StartsWith("5 calls: 5 answered \u00b7 answer time median "));
    EXPECT_THAT(lines[5].toStdString(), testing::EndsWith(" \u00b7 0 failed, 0 allowed"));
    // No terminal: no status line, and nothing else to say.
    EXPECT_EQ(run->Err(), QByteArray());

    const QList<QByteArray> rows = FileText(log).split('\n');
    ASSERT_EQ(rows.size(), 7); // the header, five rows, the empty text after the last line end
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(rows[i].contains(",10,answered,") && rows[i].endsWith(",yes,0.0,yes,50.0\r"))
            << rows[i].data();

    const Junit report = ReadJunit(FileText(junit));
    ASSERT_TRUE(report.parsed) << report.error.toStdString();
    EXPECT_EQ(report.tests, 5);
    EXPECT_EQ(report.failures, 0);
    EXPECT_EQ(report.names,
              QStringList({QStringLiteral("call 1: 10"),
                           QStringLiteral("call 2: 10"),
                           QStringLiteral("call 3: 10"),
                           QStringLiteral("call 4: 10"),
                           QStringLiteral("call 5: 10")}));
    for (const QString &time : report.times)
        EXPECT_GE(time.toDouble(), 0.3) << time.toStdString(); // the call duration, from answer
}

// Failed calls against --max-failed.
struct Verdict
{
    const char *name;
    const char *service;
    int maxFailed;
    int status;
    const char *outcome; // of each of the two calls, as the call line shows it
    const char *reason;  // of the first call
    int failures;
    const char *fault = nullptr; // what an answered call that fails lacked
};

void PrintTo(const Verdict &v, std::ostream *os)
{
    *os << v.name;
}

class FailedCalls : public HeadlessTest, public testing::WithParamInterface<Verdict>
{
};

TEST_P(FailedCalls, SetTheStatusAndTheReport)
{
    const Verdict &v = GetParam();
    const bool noAudio = QByteArray(v.service).contains("audio=no");
    const QString junit = Path("report.xml");
    auto run = Run(Sim(QLatin1String(v.service)),
                   {QStringLiteral("--calls=2"),
                    QStringLiteral("--call-duration=0.3"),
                    QStringLiteral("--standby=0.1"),
                    QStringLiteral("--max-failed"),
                    QString::number(v.maxFailed),
                    QStringLiteral("--number"),
                    QStringLiteral("2 0<&>\"x\""),
                    QStringLiteral("--junit=") + junit});
    ASSERT_EQ(run->Finish(), v.status) << run->Err().data();
    EXPECT_EQ(FileText(Trace()).count("dial 2 0<&>\"x\"\n"), 2);
    const QList<QByteArray> lines = run->Lines();
    ASSERT_EQ(lines.size(), 3) << run->Out().data();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(
            lines[i].startsWith(QStringLiteral("call=%1 number=\"2 0<&>\\\"x\\\"\" outcome=%2 ")
                                    .arg(i + 1)
                                    .arg(QLatin1String(v.outcome))
                                    .toUtf8()))
            << lines[i].data();
        EXPECT_EQ(lines[i].contains(" audio=no "), noAudio) << lines[i].data();
    }
    EXPECT_THAT(lines[2].toStdString(),
                HasSubstr(QStringLiteral(" \u00b7 %1 failed, %2 allowed")
                              .arg(v.failures)
                              .arg(v.maxFailed)
                              .toStdString()));

    const Junit report = ReadJunit(FileText(junit));
    ASSERT_TRUE(report.parsed) << report.error.toStdString();
    EXPECT_EQ(report.tests, 2);
    EXPECT_EQ(report.failures, v.failures);
    EXPECT_EQ(report.failureMessages.size(), v.failures);
    EXPECT_EQ(report.names.value(1), QStringLiteral("call 2: 2 0<&>\"x\""));
    if (v.failures > 0) {
        const std::string outcome
            = QString::fromLatin1(v.outcome).remove(QLatin1Char('"')).toStdString();
        EXPECT_EQ(report.failureMessages.value(0).toStdString(),
                  outcome + (v.fault ? std::string(", ") + v.fault : "") + ": " + v.reason);
    }
}

constexpr Verdict kVerdicts[] = {
    {"RefusedFails", "refuse=486 Busy Here", 0, 1, "failed", "486 Busy Here", 2},
    {"RefusedOneTooMany", "refuse=486 Busy Here", 1, 1, "failed", "486 Busy Here", 2},
    {"RefusedAllowed", "refuse=486 Busy Here", 2, 0, "failed", "486 Busy Here", 2},
    {"FarEndHangUpFails",
     "ring=0,answer=0,hangup=50",
     0,
     1,
     "\"ended by far end\"",
     "Connection reset by peer",
     2},
    {"NotAnsweredFails", "answer=never", 1, 1, "\"not answered\"", "Connection reset by user", 2},
    {"AnsweredPasses", "ring=0,answer=0", 0, 0, "answered", "", 0},
    {"AnsweredWithoutAudioFails",
     "ring=0,answer=0,audio=no",
     1,
     1,
     "answered",
     "Connection reset by user",
     2,
     "no audio"},
    {"AnsweredWithoutVoiceFails",
     "ring=0,answer=0,voice=no",
     1,
     1,
     "answered",
     "Connection reset by user",
     2,
     "no voice"},
    {"AnsweredOneWayFails",
     "ring=0,answer=0,voice=yes,echo=no",
     1,
     1,
     "answered",
     "Connection reset by user",
     2,
     "no echo"},
    {"AnsweredWithItsEchoPasses", "ring=0,answer=0,voice=yes,echo=50", 0, 0, "answered", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Verdicts,
                         FailedCalls,
                         testing::ValuesIn(kVerdicts),
                         [](const testing::TestParamInfo<Verdict> &p) {
                             return std::string(p.param.name);
                         });

// A run that cannot start or cannot go on: the window's message on stderr, the close
// sequence, status 3.
struct CouldNotRun
{
    const char *name;
    const char *service; // appended to the traced simulator; "closed" for a closed port
    const char *message;
    const char *trace;
};

void PrintTo(const CouldNotRun &c, std::ostream *os)
{
    *os << c.name;
}

class RunThatCannotGoOn : public HeadlessTest, public testing::WithParamInterface<CouldNotRun>
{
};

TEST_P(RunThatCannotGoOn, EndsWithStatus3AndTheMessage)
{
    const CouldNotRun &c = GetParam();
    QString service = Sim(QLatin1String(c.service));
    if (qstrcmp(c.service, "closed") == 0) {
        QTcpServer server; // a port that was free a moment ago, closed again
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        service = QStringLiteral("baresip:127.0.0.1:%1").arg(server.serverPort());
    }
    const QString junit = Path("report.xml");
    auto run
        = Run(service,
              {QStringLiteral("--calls"), QStringLiteral("3"), QStringLiteral("--junit=") + junit});
    EXPECT_EQ(run->Finish(), 3);
    EXPECT_THAT(run->Err().toStdString(), HasSubstr(std::string("tessaline: ") + c.message + "\n"));
    EXPECT_EQ(FileText(Trace()), QByteArray(c.trace));
    // The summary still comes last.
    const QList<QByteArray> lines = run->Lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_THAT(lines.last().toStdString(), testing::MatchesRegex("[0-9]+ calls?.*"));
    // A CI system that reads only the report sees the run fail, and why.
    const Junit report = ReadJunit(FileText(junit));
    ASSERT_TRUE(report.parsed) << report.error.toStdString();
    EXPECT_EQ(report.errors, 1);
    EXPECT_EQ(report.errorMessages, QStringList(QString::fromUtf8(c.message)));
    EXPECT_EQ(report.tests, report.names.size());
}

constexpr CouldNotRun kCouldNotRun[] = {
    {"ClosedControlPort", "closed", "Failed to open CTI service.", ""},
    {"FailedOpen", "open=fail", "Failed to open CTI service.", "open\nclose\n"},
    {"FailedLogin", "login=fail", "Failed to login to CTI service.", "open\nlogin\nclose\n"},
    {"ServiceStopped",
     "answer=never,stop=100",
     "CTI service stopped",
     "open\nlogin\ndial 10\nstopped\nlogout\nclose\n"},
};

INSTANTIATE_TEST_SUITE_P(Cases,
                         RunThatCannotGoOn,
                         testing::ValuesIn(kCouldNotRun),
                         [](const testing::TestParamInfo<CouldNotRun> &p) {
                             return std::string(p.param.name);
                         });

// Refused before the service is reached or a file is touched: status 2 and the reason.
struct Refusal
{
    const char *name;
    QStringList options;
    const char *reason;
};

void PrintTo(const Refusal &r, std::ostream *os)
{
    *os << r.name;
}

class RefusedRun : public HeadlessTest, public testing::WithParamInterface<Refusal>
{
};

TEST_P(RefusedRun, EndsWithStatus2BeforeAnyCall)
{
    const QString log = Path("calls.csv");
    QStringList options = GetParam().options;
    options.replaceInStrings(QStringLiteral("@DIR@"), dir_.path());
    auto run = Run(Sim(), options, log);
    EXPECT_EQ(run->Finish(), 2);
    EXPECT_THAT(run->Err().toStdString(),
                HasSubstr(QString::fromUtf8(GetParam().reason)
                              .replace(QStringLiteral("@DIR@"), dir_.path())
                              .toStdString()));
    EXPECT_EQ(run->Out(), QByteArray());
    // Whatever was typed, the refusal moves no terminal's cursor.
    const QByteArray err = run->Err();
    EXPECT_FALSE(std::any_of(err.begin(), err.end(), [](char c) {
        return c >= 0 && c < ' ' && c != '\n';
    })) << err.data();
    EXPECT_FALSE(QFile::exists(Trace()));
    EXPECT_FALSE(QFile::exists(log));
}

const Refusal kRefusals[] = {
    {"UnknownOption",
     {QStringLiteral("--bogus")},
     "tessaline: unknown argument '--bogus' for a headless run\nUsage: "},
    {"QtOption",
     {QStringLiteral("-platform"), QStringLiteral("offscreen")},
     "unknown argument '-platform' for a headless run"},
    {"MissingValue", {QStringLiteral("--calls")}, "option '--calls' needs a value"},
    {"NoCalls", {QStringLiteral("--calls=0")}, "takes a whole number of at least 1, not '0'"},
    {"NegativeMaxFailed",
     {QStringLiteral("--max-failed"), QStringLiteral("-1")},
     "takes a whole number, 0 or more, not '-1'"},
    {"ShortCall",
     {QStringLiteral("--call-duration"), QStringLiteral("0.05")},
     "Invalid parameters. --call-duration takes seconds, at least 0.1"},
    {"CommaStandby", {QStringLiteral("--standby=0,5")}, "--standby takes seconds, at least 0.1"},
    // Only a plain decimal number is a duration here, whatever the window's fields make of it.
    {"CommaDuration",
     {QStringLiteral("--call-duration"), QStringLiteral("1,5")},
     "Invalid parameters. --call-duration takes seconds, at least 0.1, with a full stop for "
     "decimals, not '1,5'"},
    {"DurationWithLetters",
     {QStringLiteral("--call-duration=0.3abc")},
     "--call-duration takes seconds, at least 0.1, with a full stop for decimals, not '0.3abc'"},
    {"HexStandby",
     {QStringLiteral("--standby"), QStringLiteral("&H1")},
     "--standby takes seconds, at least 0.1, with a full stop for decimals, not '&H1'"},
    {"ExponentDuration", {QStringLiteral("--call-duration=1e1")}, "not '1e1'"},
    {"FractionOfCalls",
     {QStringLiteral("--calls"), QStringLiteral("2.5")},
     "takes a whole number of at least 1, not '2.5'"},
    {"CallsWithALetter",
     {QStringLiteral("--calls=5x")},
     "takes a whole number of at least 1, not '5x'"},
    {"ExponentMaxFailed",
     {QStringLiteral("--max-failed"), QStringLiteral("1e3")},
     "takes a whole number, 0 or more, not '1e3'"},
    {"CallsTwice",
     {QStringLiteral("--calls=1"), QStringLiteral("--calls=2")},
     "tessaline: option '--calls' given twice\nUsage: "},
    {"NumberTwice",
     {QStringLiteral("--number"), QStringLiteral("1"), QStringLiteral("--number=2")},
     "option '--number' given twice"},
    {"ControlCharactersEscaped",
     {QStringLiteral("--bogus\x1b[2J\nX")},
     "tessaline: unknown argument '--bogus\\x1b[2J\\nX' for a headless run\n"},
    {"JunitInMissingFolder",
     {QStringLiteral("--junit"), QStringLiteral("@DIR@/missing/report.xml")},
     "cannot write the JUnit report @DIR@/missing/report.xml: "},
    {"JunitOnAFolder",
     {QStringLiteral("--junit"), QStringLiteral("@DIR@")},
     "cannot write the JUnit report"},
};

INSTANTIATE_TEST_SUITE_P(Options,
                         RefusedRun,
                         testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &p) {
                             return std::string(p.param.name);
                         });

// A signal in mid-call: the call is hung up and logged as stopped, the close sequence runs,
// the summary is printed, and the status is the verdict on the calls (a stopped one is no
// failure). A second signal right after it (an impatient Ctrl+C) cuts nothing short.
class SignalDuringACall : public HeadlessTest, public testing::WithParamInterface<int>
{
};

TEST_P(SignalDuringACall, HangsUpClosesAndSummarises)
{
    const QString log = Path("calls.csv");
    auto run
        = Run(Sim(QStringLiteral("ring=0,answer=0")), {QStringLiteral("--call-duration=30")}, log);
    ASSERT_TRUE(QTest::qWaitFor([&] { return FileText(Trace()).contains("dial 10\n"); },
                                HeadlessProcess::kEventMs));
    run->Signal(GetParam());
    run->Signal(SIGINT);
    ASSERT_EQ(run->Finish(), 0) << run->Err().data();
    EXPECT_EQ(FileText(Trace()), QByteArray("open\nlogin\ndial 10\nhangup\nlogout\nclose\n"));
    const QList<QByteArray> lines = run->Lines();
    ASSERT_EQ(lines.size(), 2) << run->Out().data();
    EXPECT_TRUE(lines[0].startsWith("call=1 number=10 outcome=stopped ")) << lines[0].data();
    EXPECT_THAT(lines[1].toStdString(), testing::StartsWith("1 call: 1 stopped "));
    EXPECT_TRUE(FileText(log).contains(",10,stopped,"));
}

INSTANTIATE_TEST_SUITE_P(TermAndInt,
                         SignalDuringACall,
                         testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int> &p) {
                             return std::string(p.param == SIGTERM  ? "Term"
                                                : p.param == SIGINT ? "Int"
                                                                    : "Hup");
                         });

// On a terminal the status line is drawn in place, the call lines and the summary printed
// around it, and it is wiped at the end. `script` gives the run a terminal of its own.
TEST_F(HeadlessTest, StatusLineOnATerminalIsRewrittenInPlace)
{
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env.insert(QStringLiteral("TESSALINE_CTI"), Sim(QStringLiteral("ring=20,answer=20")));
    script.setProcessEnvironment(env);
    script.start(
        QStringLiteral("script"),
        {QStringLiteral("-qec"),
         QStringLiteral(TESSALINE_BINARY " --headless --calls 2 --call-duration 0.2 --standby 0.1"),
         QStringLiteral("/dev/null")});
    ASSERT_TRUE(script.waitForFinished(HeadlessProcess::kEventMs));
    EXPECT_EQ(script.exitCode(), 0);
    const std::string out = script.readAllStandardOutput().toStdString();
    using testing::HasSubstr;
    EXPECT_THAT(out, HasSubstr("\rCalling \u00b7 0 of 2 calls ended"));
    EXPECT_THAT(out, HasSubstr("\rStandby \u00b7 1 of 2 calls ended"));
    // A call line starts on a wiped line, and the status comes back under it.
    EXPECT_THAT(out,
                testing::ContainsRegex(" \r(call=1 number=10 outcome=answered [^\r\n]*)\r\n\r"
                                       "Standby \u00b7 1 of 2"));
    // The summary comes last, on a wiped line, with no status after it.
    EXPECT_THAT(out, testing::ContainsRegex(" \r2 calls: 2 answered [^\r\n]*\r\n$"));
}

// A report that cannot be written whole (a full disk, here a file size limit that the run
// inherits) leaves the earlier report as it was, is said, and gives status 3.
TEST_F(HeadlessTest, ReportNotWrittenWholeKeepsTheOldOneAndFailsTheRun)
{
    const QString junit = Path("report.xml");
    const QByteArray old = "<testsuite name=\"earlier\"/>\n";
    {
        QFile file(junit);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    std::unique_ptr<HeadlessProcess> run;
    {
        // Room for the simulator's trace and the old report, not for a new report.
        const FileSizeLimit limit(200);
        run = Run(Sim(QStringLiteral("ring=0,answer=0")),
                  {QStringLiteral("--calls=1"),
                   QStringLiteral("--call-duration=0.1"),
                   QStringLiteral("--junit"),
                   junit});
    }
    EXPECT_EQ(run->Finish(), 3);
    EXPECT_THAT(run->Err().toStdString(),
                HasSubstr("tessaline: cannot write the JUnit report " + junit.toStdString()));
    EXPECT_EQ(FileText(junit), old);
    EXPECT_EQ(
        QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("report")),
        QStringList(QStringLiteral("report.xml")));
}

// A copy refused by the one-copy lock leaves the running copy's report alone.
TEST_F(HeadlessTest, RefusedSecondCopyLeavesTheOtherCopysReport)
{
    QLockFile lock(runtime_.filePath(QStringLiteral("tessaline.lock")));
    ASSERT_TRUE(lock.tryLock());
    const QString junit = Path("report.xml");
    const QByteArray other = "<testsuite name=\"the other copy\"/>\n";
    {
        QFile file(junit);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(other);
    }
    auto run = Run(Sim(), {QStringLiteral("--calls=1"), QStringLiteral("--junit"), junit});
    EXPECT_EQ(run->Finish(), 3);
    EXPECT_THAT(run->Err().toStdString(),
                HasSubstr("tessaline: The application is already running.\n"));
    EXPECT_EQ(FileText(junit), other);
}

// Standard output that takes no more: said on stderr once, the run goes on to its end with
// its report, and the status says that it could not be written.
struct LostOutput
{
    const char *name;
    const char *reason; // as the error says it
};

void PrintTo(const LostOutput &l, std::ostream *os)
{
    *os << l.name;
}

class OutputThatCannotBeWritten : public HeadlessTest,
                                  public testing::WithParamInterface<LostOutput>
{
};

TEST_P(OutputThatCannotBeWritten, IsSaidOnceAndFailsTheRun)
{
    const bool full = qstrcmp(GetParam().name, "FullDevice") == 0;
    const QString out = full ? QStringLiteral("/dev/full") : Path("out.txt");
    const QString junit = Path("report.xml");
    std::unique_ptr<HeadlessProcess> run;
    {
        // A call line is longer than this; the trace and a report are not, with the file
        // size limit.
        std::optional<FileSizeLimit> limit;
        if (!full)
            limit.emplace(100);
        QStringList options = {QStringLiteral("--calls=3"),
                               QStringLiteral("--call-duration=0.1"),
                               QStringLiteral("--standby=0.1")};
        if (full)
            options << QStringLiteral("--junit") << junit;
        run = Run(Sim(QStringLiteral("ring=0,answer=0")), options, QString(), [&](QProcess &p) {
            p.setStandardOutputFile(out);
        });
    }
    EXPECT_EQ(run->Finish(), 3) << run->Err().data();
    EXPECT_EQ(FileText(Trace()).count("dial 10\n"), 3);
    const std::string said
        = "tessaline: cannot write to standard output (" + std::string(GetParam().reason) + ")";
    const std::string err = run->Err().toStdString();
    EXPECT_THAT(err, HasSubstr(said));
    EXPECT_EQ(QByteArray::fromStdString(err).count(said.c_str()), 1) << err;
    if (full) {
        const Junit report = ReadJunit(FileText(junit));
        ASSERT_TRUE(report.parsed) << report.error.toStdString();
        EXPECT_EQ(report.errorMessages,
                  QStringList(QStringLiteral("standard output could not be written whole")));
        EXPECT_EQ(report.failures, 0);
    }
}

constexpr LostOutput kLostOutput[] = {
    {"FullDevice", "No space left on device"},
    {"FileSizeLimit", "File too large"},
};

INSTANTIATE_TEST_SUITE_P(Streams,
                         OutputThatCannotBeWritten,
                         testing::ValuesIn(kLostOutput),
                         [](const testing::TestParamInfo<LostOutput> &p) {
                             return std::string(p.param.name);
                         });

// Standard output that nobody reads (a pipe to a reader that takes nothing) holds up no dial,
// no hang-up and no signal: the calls go on, and SIGTERM ends the run with what could not be
// written said and status 3.
TEST_F(HeadlessTest, UnreadOutputHoldsNothingUp)
{
    const QByteArray fifo = Path("fifo").toLocal8Bit();
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // Held open and never read: the pipe fills after a few lines.
    const int reader = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Each line is over 20 kB; a pipe holds 64 kB.
    const QString number(20000, QLatin1Char('7'));
    auto run = Run(Sim(QStringLiteral("ring=0,answer=0")),
                   {QStringLiteral("--number"),
                    number,
                    QStringLiteral("--call-duration=0.1"),
                    QStringLiteral("--standby=0.1")},
                   QString(),
                   [&](QProcess &p) { p.setStandardOutputFile(QString::fromLocal8Bit(fifo)); });
    const QByteArray dial = "dial " + number.toLatin1() + "\n";
    EXPECT_TRUE(QTest::qWaitFor([&] { return FileText(Trace()).count(dial) >= 10; },
                                HeadlessProcess::kEventMs))
        << FileText(Trace()).count(dial) << " dials";
    // Every call but the one under way was hung up on time.
    EXPECT_GE(FileText(Trace()).count("hangup\n"), 9);
    run->Signal(SIGTERM);
    EXPECT_EQ(run->Finish(), 3) << run->Err().data();
    EXPECT_THAT(run->Err().toStdString(),
                HasSubstr("tessaline: standard output was not read to the end"));
    EXPECT_TRUE(FileText(Trace()).endsWith("logout\nclose\n"));
    ::close(reader);
}

// A terminal whose output is stopped (Ctrl+S) holds up no dial and no hang-up either: the live
// status line on it waits, or is left out, and the run ends at SIGTERM as always.
TEST_F(HeadlessTest, StoppedTerminalHoldsNothingUp)
{
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const QString side = QString::fromLocal8Bit(::ptsname(terminal));
    const int held = ::open(side.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::tcflow(held, TCOOFF), 0);
    auto run = Run(Sim(QStringLiteral("ring=0,answer=0")),
                   {QStringLiteral("--call-duration=0.1"), QStringLiteral("--standby=0.1")},
                   QString(),
                   [&](QProcess &p) { p.setStandardErrorFile(side); });
    // Far more status lines than a terminal's buffer takes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return FileText(Trace()).count("hangup\n") >= 25; },
                                HeadlessProcess::kEventMs))
        << FileText(Trace()).count("hangup\n") << " hang-ups";
    run->Signal(SIGTERM);
    EXPECT_EQ(run->Finish(), 0);
    EXPECT_TRUE(FileText(Trace()).endsWith("logout\nclose\n"));
    EXPECT_EQ(run->Lines().size(), FileText(Trace()).count("dial 10\n") + 1) << run->Out().data();
    ::close(held);
    ::close(terminal);
}

// Whatever a number or the far end's reason holds, the report is written and read, and the
// lines on stdout stay lines of text: nothing in them reaches a terminal as a control.
struct HostileText
{
    const char *name;
    const char *number;
    const char *service;
    const char *caseName; // the first call's, as the report gives it
    const char *summary;  // in the summary line
};

void PrintTo(const HostileText &h, std::ostream *os)
{
    *os << h.name;
}

class HostileTextInARun : public HeadlessTest, public testing::WithParamInterface<HostileText>
{
};

TEST_P(HostileTextInARun, KeepsTheReportAndTheLinesWhole)
{
    const HostileText &h = GetParam();
    const QString junit = Path("report.xml");
    auto run = Run(Sim(QString::fromUtf8(h.service)),
                   {QStringLiteral("--calls=2"),
                    QStringLiteral("--call-duration=0.1"),
                    QStringLiteral("--standby=0.1"),
                    QStringLiteral("--max-failed=2"),
                    QStringLiteral("--number"),
                    QString::fromUtf8(h.number),
                    QStringLiteral("--junit"),
                    junit});
    ASSERT_EQ(run->Finish(), 0) << run->Err().data();
    const QByteArray out = run->Out();
    EXPECT_FALSE(std::any_of(out.begin(), out.end(), [](char c) {
        return (c >= 0 && c < ' ' && c != '\n') || c == '\x7f';
    })) << out.data();
    const QList<QByteArray> lines = run->Lines();
    ASSERT_EQ(lines.size(), 3) << out.data();
    EXPECT_THAT(lines[2].toStdString(), HasSubstr(h.summary));

    const Junit report = ReadJunit(FileText(junit));
    ASSERT_TRUE(report.parsed) << report.error.toStdString();
    EXPECT_EQ(report.tests, 2);
    EXPECT_EQ(report.names.value(0), QString::fromUtf8(h.caseName));
}

const HostileText kHostileText[] = {
    {"NonCharacterInTheNumber",
     "1\xef\xbf\xbe"
     "2",
     "ring=0,answer=0",
     "call 1: 1\xef\xbf\xbd"
     "2",
     "2 calls: 2 answered"},
    {"ControlsInTheNumber",
     "1\x01\x1b"
     "2",
     "ring=0,answer=0",
     "call 1: 1\xef\xbf\xbd\xef\xbf\xbd"
     "2",
     "2 answered"},
    {"NonCharacterInTheReason",
     "10",
     "ring=0,refuse=Busy\xef\xbf\xbf",
     "call 1: 10",
     "last: Busy\xef\xbf\xbf"},
    {"ControlsInTheReason",
     "10",
     "ring=0,refuse=486 \x01\x1b[31m<&>\r\nX",
     "call 1: 10",
     "last: 486 \\x01\\x1b[31m<&>\\r\\nX"},
};

INSTANTIATE_TEST_SUITE_P(Cases,
                         HostileTextInARun,
                         testing::ValuesIn(kHostileText),
                         [](const testing::TestParamInfo<HostileText> &p) {
                             return std::string(p.param.name);
                         });

} // namespace
