// `tessaline --headless` run as a script or a CI job runs it, with no display at all, on the
// built-in simulated service, which traces what it is asked into a file: the calls it makes and
// when it stops, what it prints, its call log and JUnit report, and its exit status.
#include "support/headless_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <ostream>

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
    QStringList names;
    QStringList times;
    QStringList failureMessages;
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
        } else if (xml.name() == QLatin1String("testcase")) {
            junit.names << a.value(QLatin1String("name")).toString();
            junit.times << a.value(QLatin1String("time")).toString();
        } else if (xml.name() == QLatin1String("failure")) {
            junit.failureMessages << a.value(QLatin1String("message")).toString();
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
    std::unique_ptr<HeadlessProcess>
    Run(const QString &service, const QStringList &options, const QString &callLog = QString())
    {
        return std::make_unique<HeadlessProcess>(
            QStringLiteral(TESSALINE_BINARY), runtime_.path(), service, options, callLog);
    }

    QTemporaryDir dir_;
    QTemporaryDir runtime_;
};

TEST_F(HeadlessTest, FiveCallsEndTheRunWithTheirLinesRowsAndReport)
{
    const QString log = Path("calls.csv");
    const QString junit = Path("report.xml");
    auto run = Run(Sim(QStringLiteral("ring=20,answer=30")),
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
                    testing::MatchesRegex(".* talk_ms=[0-9]+\\.[0-9] .* audio=yes mos=[^ ]+"));
    }
    EXPECT_THAT(lines[5].toStdString(),
                testing::StartsWith("5 calls: 5 answered \u00b7 answer time median "));
    EXPECT_THAT(lines[5].toStdString(), testing::EndsWith(" \u00b7 0 failed, 0 allowed"));
    // No terminal: no status line, and nothing else to say.
    EXPECT_EQ(run->Err(), QByteArray());

    const QList<QByteArray> rows = FileText(log).split('\n');
    ASSERT_EQ(rows.size(), 7); // the header, five rows, the empty text after the last line end
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(rows[i].contains(",10,answered,")) << rows[i].data();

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
                  outcome + (outcome == "answered" ? ", no audio: " : ": ") + v.reason);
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
     2},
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
    auto run = Run(service, {QStringLiteral("--calls"), QStringLiteral("3")});
    EXPECT_EQ(run->Finish(), 3);
    EXPECT_THAT(run->Err().toStdString(), HasSubstr(std::string("tessaline: ") + c.message + "\n"));
    EXPECT_EQ(FileText(Trace()), QByteArray(c.trace));
    // The summary still comes last.
    const QList<QByteArray> lines = run->Lines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_THAT(lines.last().toStdString(), testing::MatchesRegex("[0-9]+ calls?.*"));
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
                         testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int> &p) {
                             return std::string(p.param == SIGTERM ? "Term" : "Int");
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

} // namespace
