// The host that both front ends run, on a front end that records what it is told and asks for
// the close where a front end may: in the middle of the cycle's work.
#include "cycle_host.h"
#include "provider_registry.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QRegularExpression>

#include <string>
#include <vector>

namespace {

class ClosingFront : public FrontEnd
{
public:
    // Asks for the close when the status first shows this after a call was up.
    std::string closeAt;
    CycleHost *host = nullptr;
    std::vector<std::string> kept; // the numbers of the calls kept, in order
    // What the front end has when the close has run: all it gets, as it ends with the close.
    std::vector<std::string> keptAtClose;
    int talliedAtClose = -1;

    void SetStatus(const std::string &text) override
    {
        if (!closeAt.empty() && text == closeAt && ended_) {
            closeAt.clear();
            CloseWindow();
        }
        ended_ = ended_ || text == "Calling";
    }
    void ShowMessage(const std::string &text, Icon) override { ADD_FAILURE() << text; }
    void CloseWindow() override
    {
        if (!host->close())
            return;
        keptAtClose = kept;
        talliedAtClose = host->tally().calls();
    }
    // A call duration that the far end's hang-up cuts short.
    std::string FieldText(Field field) override
    {
        return field == Field::Text1 ? "10" : field == Field::Text2 ? "30" : "0.1";
    }
    void setFieldsLocked(bool) override {}
    void tallyChanged() override {}
    void callKept(const CallRecord &record) override { kept.push_back(record.number); }

private:
    bool ended_ = false;
};

// A call that the far end ended, with the close asked for while the cycle takes that end in:
// the close runs as soon as that work is over, before the event loop would have kept the call,
// and keeps it itself. Nothing comes later to do it.
TEST(CycleHost, CloseRightAfterACallEndedKeepsThatCall)
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("calls.csv"));
    QString error;
    auto service
        = ProviderRegistry::factoryFor(QStringLiteral("sim:ring=0,answer=0,hangup=50,trace=")
                                           + dir.filePath(QStringLiteral("trace")),
                                       &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ClosingFront front;
    front.closeAt = "Standby";
    CycleHost host(std::move(service), front);
    front.host = &host;
    auto log = std::make_unique<CsvCallLog>();
    ASSERT_TRUE(log->open(logPath, &error)) << error.toStdString();
    host.setCallLog(std::move(log));

    ASSERT_TRUE(host.load(false));
    host.connectService();
    host.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.closed(); }, 60000));

    EXPECT_EQ(front.keptAtClose, std::vector<std::string>{"10"});
    EXPECT_EQ(front.talliedAtClose, 1);
    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3); // the header, the row, the empty text after its line end
    EXPECT_TRUE(lines[1].contains(",10,ended by far end,")) << lines[1].data();
}

// Answers what the field texts say; the number can change between Starts.
class PlainFront : public FrontEnd
{
public:
    std::string number = "10";
    void SetStatus(const std::string &) override {}
    void ShowMessage(const std::string &text, Icon) override { ADD_FAILURE() << text; }
    void CloseWindow() override {}
    std::string FieldText(Field field) override { return field == Field::Text1 ? number : "0.1"; }
    void setFieldsLocked(bool) override {}
    void tallyChanged() override {}
    void callKept(const CallRecord &) override {}
};

// The sum of a metric's series in the file, once what was handed over is written.
double metric(MetricsFile &metrics, const char *name)
{
    EXPECT_TRUE(metrics.flush().isEmpty());
    QFile file(metrics.path());
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromUtf8(file.readAll());
    const QRegularExpression line(QStringLiteral("^%1(\\{[^}]*\\})? (\\S+)$")
                                      .arg(QRegularExpression::escape(QLatin1String(name))),
                                  QRegularExpression::MultilineOption);
    double sum = 0;
    for (const auto &match : line.globalMatch(text))
        sum += match.captured(2).toDouble();
    return sum;
}

// The window's Start resets the tally, never the metrics: they count from start-up. The
// service's state and the number follow as they change.
TEST(CycleHost, MetricsCountAcrossStartsAndFollowTheService)
{
    QTemporaryDir dir;
    QString error;
    auto service = ProviderRegistry::factoryFor(QStringLiteral("sim:ring=0,answer=0"), &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    PlainFront front;
    CycleHost host(std::move(service), front);
    host.setMetrics(std::make_unique<MetricsFile>(dir.filePath(QStringLiteral("t.prom")),
                                                  MetricsExposition("", "1", "sim")));
    MetricsFile &metrics = *host.metrics();
    EXPECT_EQ(metric(metrics, "tessaline_service_up"), 0);

    ASSERT_TRUE(host.load(false));
    host.connectService();
    EXPECT_EQ(metric(metrics, "tessaline_service_up"), 1);
    host.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.tally().calls() >= 2; }, 60000));
    const int firstRun = host.tally().calls();

    front.number = "20";
    host.start();
    EXPECT_EQ(host.tally().calls(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.tally().calls() >= 1; }, 60000));
    EXPECT_GE(metric(metrics, "tessaline_calls_total"), firstRun + host.tally().calls());
    EXPECT_EQ(metric(metrics, "tessaline_info{version=\"1\",service=\"sim\",number=\"20\"}"), 1);

    ASSERT_TRUE(host.close());
    EXPECT_EQ(metric(metrics, "tessaline_service_up"), 0);
}

} // namespace
