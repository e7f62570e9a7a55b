// Real SIP calls on 127.0.0.1 from a baresip that sends no audio (bench/baresip/caller) to an
// auto-answering one that sends none either (bench/baresip/answerer), as SIPp's calls carry none;
// the voice probe's rows run the end-to-end tests' voice instance, which plays a recording. How
// long the real window takes from its dial to "Calling", beside the best a plain control client
// can do; how true the cycle is on the wire, beside SIPp running the same cycle from its own
// scenario: call length and the gap between calls, both timed from the answering instance's own
// events; and where a call's time goes, step by step, from the program's own commands and events,
// its timer and the answering instance's events.
#include "main_window.h"
#include "provider_registry.h"
#include "stats.h"
#include "support/baresip_instance.h"

#include <QApplication>
#include <QEventLoop>
#include <QHash>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCallMs = 1000;
constexpr double kRestMs = 500;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void fail(const char *what)
{
    std::fprintf(stderr, "baresip_bench: %s\n", what);
    std::exit(1);
}

double mean(const std::vector<double> &v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// One event of a baresip control connection, with the moment it was read.
struct Event
{
    QString type;
    QString id;
    Clock::time_point at;
};

// The calls the answering instance saw among the events, in the order they came: how long
// each lasted (CALL_ESTABLISHED to CALL_CLOSED), and the gap from each end to the next call's
// first event (the INVITE's offer; this baresip sends no CALL_INCOMING when it answers by
// itself).
struct Wire
{
    std::vector<double> lengthsMs;
    std::vector<double> gapsMs;
};

Wire wireOf(const std::vector<Event> &events)
{
    struct Call
    {
        Clock::time_point first;
        std::optional<Clock::time_point> established;
        std::optional<Clock::time_point> closed;
    };
    std::vector<QString> order;
    QHash<QString, Call> calls;
    for (const Event &event : events) {
        if (event.id.isEmpty())
            continue;
        if (!calls.contains(event.id)) {
            order.push_back(event.id);
            calls.insert(event.id, Call{event.at, {}, {}});
        }
        Call &call = calls[event.id];
        if (event.type == QLatin1String("CALL_ESTABLISHED"))
            call.established = event.at;
        else if (event.type == QLatin1String("CALL_CLOSED"))
            call.closed = event.at;
    }
    Wire wire;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Call &call = calls[order[k]];
        if (call.established && call.closed)
            wire.lengthsMs.push_back(msBetween(*call.established, *call.closed));
        if (call.closed && k + 1 < order.size())
            wire.gapsMs.push_back(msBetween(*call.closed, calls[order[k + 1]].first));
    }
    return wire;
}

std::string describeErrors(const std::vector<double> &valuesMs, double nominalMs)
{
    if (valuesMs.empty())
        return "none measured";
    return format("%+.2f ms (%.1f to %.1f ms)",
                  mean(valuesMs) - nominalMs,
                  *std::min_element(valuesMs.begin(), valuesMs.end()),
                  *std::max_element(valuesMs.begin(), valuesMs.end()));
}

// The best a plain control client can do: a blocking socket with Nagle's delay off, each read
// acknowledged at once (as the program does), frames parsed as they come, no event loop.
class ControlSocket
{
public:
    explicit ControlSocket(quint16 port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0
            || ::connect(fd_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            fail("could not connect to a baresip control port");
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~ControlSocket() { ::close(fd_); }
    ControlSocket(const ControlSocket &) = delete;
    ControlSocket &operator=(const ControlSocket &) = delete;

    // The moment the command was ready to go, taken just before it is written, as the
    // program's dial is taken when its write is queued.
    Clock::time_point send(const std::string &command, const std::string &params = {})
    {
        std::string json
            = "{\"command\":\"" + command + "\",\"token\":\"b" + std::to_string(++token_) + "\"";
        if (!params.empty())
            json += ",\"params\":\"" + params + "\"";
        json += "}";
        const std::string frame = NetstringDecoder::encode(json);
        const auto at = Clock::now();
        std::size_t sent = 0;
        while (sent < frame.size()) {
            const ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                fail("could not write to a baresip control port");
            sent += static_cast<std::size_t>(n);
        }
        return at;
    }

    // The next event, stamped once its frame is parsed; nothing when none comes in time.
    std::optional<Event> nextEvent(int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::string frame;
            while (decoder_.next(&frame) == NetstringDecoder::Result::Frame) {
                const QJsonObject o
                    = QJsonDocument::fromJson(QByteArray::fromStdString(frame)).object();
                if (o.value(QLatin1String("event")).toBool())
                    return Event{o.value(QLatin1String("type")).toString(),
                                 o.value(QLatin1String("id")).toString(),
                                 Clock::now()};
            }
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return std::nullopt;
            const int on = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            decoder_.feed(std::string(buffer, static_cast<std::size_t>(n)));
        }
    }

    // Reads until an event of this type, and says when it came.
    std::optional<Clock::time_point> waitForEvent(const QString &type, int timeoutMs)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const std::optional<Event> event = nextEvent(static_cast<int>(left.count()) + 1);
            if (event && event->type == type)
                return event->at;
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
    int token_ = 0;
    NetstringDecoder decoder_;
};

// The answering instance's events, read on a thread of their own as they come, so that
// neither the program nor SIPp delays the moments taken of them.
class FarEndLog
{
public:
    explicit FarEndLog(quint16 port)
        : socket_(port)
        , thread_([this] { run(); })
    {
    }
    ~FarEndLog()
    {
        stop_ = true;
        thread_.join();
    }
    FarEndLog(const FarEndLog &) = delete;
    FarEndLog &operator=(const FarEndLog &) = delete;

    std::vector<Event> events() const
    {
        const std::lock_guard lock(mutex_);
        return events_;
    }

    // Waits until as many CALL_CLOSED events as `count` have come.
    bool waitForClosed(std::size_t count, int timeoutMs)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            return static_cast<std::size_t>(std::count_if(
                       events_.begin(),
                       events_.end(),
                       [](const Event &e) { return e.type == QLatin1String("CALL_CLOSED"); }))
                   >= count;
        });
    }

private:
    void run()
    {
        while (!stop_) {
            std::optional<Event> event = socket_.nextEvent(100);
            if (!event)
                continue;
            const std::lock_guard lock(mutex_);
            events_.push_back(std::move(*event));
            changed_.notify_all();
        }
    }

    ControlSocket socket_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// Dial to "Calling" and the program's cycle on the wire, with the window's own fields: dial
// number 10 (or `number`), "Calling", hang up after 1 s, rest 0.5 s, over and over.
std::vector<double> runProgram(const QString &setting, int calls, const QString &number = {})
{
    std::vector<double> dialToCalling;
    QString error;
    MainWindow window(ProviderRegistry::factoryFor(setting, &error));
    if (!error.isEmpty())
        fail(qPrintable(error));
    if (!number.isEmpty())
        window.findChild<QLineEdit *>(QStringLiteral("Text1"))->setText(number);
    window.Load(false);
    window.show();
    if (!WaitUntil([&] { return window.control().loggedIn(); }, 10000))
        fail("could not connect");
    Clock::time_point dialled;
    QEventLoop loop;
    int done = 0;
    window.cycleTimer().setArmObserver([&](std::int32_t) {
        const CycleState state = window.cycle().state();
        if (state == StateWaitingForStart) {
            dialled = Clock::now();
        } else if (state == StateStandby && done >= calls) {
            loop.quit(); // stop between calls, so that no call is cut short
        } else if (state == StateCalling) {
            dialToCalling.push_back(msBetween(dialled, Clock::now()));
            ++done;
        }
    });
    window.findChild<QPushButton *>(QStringLiteral("Command1"))->click();
    loop.exec();
    window.findChild<QPushButton *>(QStringLiteral("Command2"))->click();
    window.close();
    return dialToCalling;
}

// The moments of one traced run: each line the control logs as it writes a command or reads
// a message, each arming and expiry of the cycle timer, in the order they came.
struct Stamp
{
    Clock::time_point at;
    std::string what;
};

std::vector<Stamp> *traceStamps = nullptr;

void keepCtiLine(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    if (traceStamps && context.category && std::strcmp(context.category, "tessaline.cti") == 0)
        traceStamps->push_back({Clock::now(), message.toStdString()});
}

// The steps of a call, each from the one before it; the far end's are the answering
// instance's events for the same call.
enum Step : std::size_t {
    DialWritten,
    FarEndOffered,
    EstablishedRead,
    DurationArmed,
    DurationFired,
    CheckWritten,
    CheckAnswered,
    HangupWritten,
    FarEndClosed,
    ClosedRead,
    StandbyArmed,
    StandbyFired,
    NextDialWritten,
    StepCount
};

constexpr std::array<const char *, StepCount> kStepNames = {
    "dial written",
    "the far end's first event (the INVITE in)",
    "CALL_ESTABLISHED read",
    "call duration armed",
    "call duration fired (less 1000 ms)",
    "callfind written (is our call still there)",
    "its answer read",
    "hangup written",
    "the far end's CALL_CLOSED (the BYE in)",
    "CALL_CLOSED read",
    "standby armed",
    "standby fired (less 500 ms)",
    "next dial written",
};

using Steps = std::array<std::optional<Clock::time_point>, StepCount>;

// Each call's steps from the stamps of a traced run, the far end's taken in order of its calls.
std::vector<Steps> stepsOf(const std::vector<Stamp> &stamps, const std::vector<Event> &farEnd)
{
    std::vector<Steps> calls;
    auto has = [](const std::string &text, const char *part) {
        return text.find(part) != std::string::npos;
    };
    for (const Stamp &stamp : stamps) {
        const std::string &w = stamp.what;
        if (has(w, "\"command\":\"dial\"")) {
            if (!calls.empty())
                calls.back()[NextDialWritten] = stamp.at;
            calls.emplace_back();
            calls.back()[DialWritten] = stamp.at;
            continue;
        }
        if (calls.empty())
            continue;
        Steps &call = calls.back();
        auto first = [&](Step step) {
            if (!call[step])
                call[step] = stamp.at;
        };
        if (has(w, "\"type\":\"CALL_ESTABLISHED\""))
            first(EstablishedRead);
        else if (w == "armed calling")
            first(DurationArmed);
        else if (w == "armed standby")
            first(StandbyArmed);
        else if (w == "fired")
            first(call[StandbyArmed] ? StandbyFired : DurationFired);
        else if (has(w, "\"command\":\"callfind\"") && call[DurationFired])
            first(CheckWritten);
        else if (has(w, "setting current call") && call[CheckWritten])
            first(CheckAnswered);
        else if (has(w, "\"command\":\"hangup\""))
            first(HangupWritten);
        else if (has(w, "\"type\":\"CALL_CLOSED\""))
            first(ClosedRead);
    }
    // The far end's calls, in the order they came, are ours in the same order.
    std::vector<QString> order;
    QHash<QString, std::pair<Clock::time_point, std::optional<Clock::time_point>>> seen;
    for (const Event &event : farEnd) {
        if (event.id.isEmpty())
            continue;
        if (!seen.contains(event.id)) {
            order.push_back(event.id);
            seen.insert(event.id, {event.at, std::nullopt});
        }
        if (event.type == QLatin1String("CALL_CLOSED"))
            seen[event.id].second = event.at;
    }
    for (std::size_t k = 0; k < calls.size() && k < order.size(); ++k) {
        calls[k][FarEndOffered] = seen[order[k]].first;
        calls[k][FarEndClosed] = seen[order[k]].second;
    }
    return calls;
}

// The program's cycle on baresip with every step stamped: the control's trace on (it costs a
// line formatted per message, kept in memory), the timer's arming and expiries taken.
std::vector<Stamp> traceProgram(const QString &setting, int calls)
{
    std::vector<Stamp> stamps;
    stamps.reserve(static_cast<std::size_t>(calls) * 64);
    QString error;
    MainWindow window(ProviderRegistry::factoryFor(setting, &error));
    if (!error.isEmpty())
        fail(qPrintable(error));
    window.Load(false);
    window.show();
    if (!WaitUntil([&] { return window.control().loggedIn(); }, 10000))
        fail("could not connect");
    window.cycleTimer().setExpiryObserver([&] { stamps.push_back({Clock::now(), "fired"}); });
    QEventLoop loop;
    int done = 0;
    window.cycleTimer().setArmObserver([&](std::int32_t) {
        const CycleState state = window.cycle().state();
        if (state == StateCalling) {
            stamps.push_back({Clock::now(), "armed calling"});
            ++done;
        } else if (state == StateStandby) {
            stamps.push_back({Clock::now(), "armed standby"});
            if (done >= calls)
                loop.quit();
        }
    });
    QLoggingCategory::setFilterRules(QStringLiteral("tessaline.cti.debug=true"));
    traceStamps = &stamps;
    const QtMessageHandler previous = qInstallMessageHandler(keepCtiLine);
    window.findChild<QPushButton *>(QStringLiteral("Command1"))->click();
    loop.exec();
    window.findChild<QPushButton *>(QStringLiteral("Command2"))->click();
    window.close();
    qInstallMessageHandler(previous);
    traceStamps = nullptr;
    QLoggingCategory::setFilterRules(QStringLiteral("tessaline.cti.debug=false"));
    return stamps;
}

// One row per step: its median time from the step before, over the calls that had both. The
// hang-up, baresip's own work on it, beside a bare client's hang-up to its CALL_CLOSED.
void budgetRows(const std::vector<Steps> &calls, const std::vector<double> &bareHangupToClosed)
{
    for (std::size_t step = 1; step < StepCount; ++step) {
        double nominal = 0;
        if (step == DurationFired)
            nominal = kCallMs;
        else if (step == StandbyFired)
            nominal = kRestMs;
        std::vector<double> times;
        for (const Steps &call : calls) {
            if (call[step] && call[step - 1])
                times.push_back(msBetween(*call[step - 1], *call[step]) - nominal);
        }
        row(std::string("Step budget through baresip: ") + kStepNames[step - 1] + " to "
                + kStepNames[step] + ", median (p90) of " + std::to_string(times.size()),
            format("%.3f ms (%.3f)", percentile(times, 50), percentile(times, 90)),
            "",
            0,
            "");
    }
    std::vector<double> ours;
    for (const Steps &call : calls) {
        if (call[HangupWritten] && call[ClosedRead])
            ours.push_back(msBetween(*call[HangupWritten], *call[ClosedRead]));
    }
    row("Hangup written to CALL_CLOSED read, median (p90) of " + std::to_string(ours.size()),
        format("%.3f ms (%.3f)", percentile(ours, 50), percentile(ours, 90)),
        format("%.3f ms (%.3f), bare blocking control client",
               percentile(bareHangupToClosed, 50),
               percentile(bareHangupToClosed, 90)),
        ratio(percentile(ours, 50), percentile(bareHangupToClosed, 50)),
        "");
}

// A port on 127.0.0.1 free for UDP together with the one two above it: SIPp's media ports.
quint16 freeMediaPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const quint16 port = FreeLoopbackPort();
        QUdpSocket above;
        if (port != 0 && port < 65534 && above.bind(QHostAddress::LocalHost, port + 2))
            return port;
    }
    return 0;
}

// SIPp places the same cycle from its own scenario, one call at a time, straight to the
// answering instance. False when SIPp is missing or fails; *why then says so.
bool runSipp(const BaresipInstance &answerer, int calls, QString *why)
{
    const QString sipp = QStandardPaths::findExecutable(QStringLiteral("sipp"));
    if (sipp.isEmpty()) {
        *why = QStringLiteral("not measured: SIPp is not installed");
        return false;
    }
    QTemporaryDir dir;
    const quint16 sipPort = FreeLoopbackPort();
    const quint16 mediaPort = freeMediaPort();
    const quint16 controlPort = FreeLoopbackPort();
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.setStandardOutputFile(dir.filePath(QStringLiteral("sipp.log")));
    process.setStandardErrorFile(dir.filePath(QStringLiteral("sipp.log")), QIODevice::Append);
    process.setStandardInputFile(QProcess::nullDevice());
    const QString loopback = QStringLiteral("127.0.0.1");
    process.start(sipp,
                  {loopback + QLatin1Char(':') + QString::number(answerer.sipPort()),
                   QStringLiteral("-sf"),
                   QStringLiteral(TESSALINE_BENCH_SIPP_SCENARIO),
                   QStringLiteral("-s"),
                   QStringLiteral("10"),
                   QStringLiteral("-i"),
                   loopback,
                   QStringLiteral("-mi"),
                   loopback,
                   QStringLiteral("-ci"),
                   loopback,
                   QStringLiteral("-bind_local"),
                   QStringLiteral("-p"),
                   QString::number(sipPort),
                   QStringLiteral("-mp"),
                   QString::number(mediaPort),
                   QStringLiteral("-cp"),
                   QString::number(controlPort),
                   QStringLiteral("-users"),
                   QStringLiteral("1"),
                   QStringLiteral("-m"),
                   QString::number(calls),
                   QStringLiteral("-timer_resol"),
                   QStringLiteral("1"),
                   QStringLiteral("-nostdin")});
    const int limitMs = calls * 2 * static_cast<int>(kCallMs + kRestMs) + 10000;
    if (!WaitUntil([&] { return process.state() == QProcess::NotRunning; }, limitMs)) {
        process.kill();
        process.waitForFinished(2000);
        *why = QStringLiteral("not measured: SIPp did not finish");
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *why = QStringLiteral("not measured: SIPp failed (exit %1)").arg(process.exitCode());
        return false;
    }
    return true;
}

// The reference for dial to "Calling": the same dial to the same event, at its best; hung up
// at once, then the program's standby delay.
struct BareTimes
{
    std::vector<double> dialToEstablished;
    std::vector<double> hangupToClosed;
};

BareTimes runBareClient(const BaresipInstance &controlled, int calls)
{
    BareTimes times;
    ControlSocket client(controlled.controlPort());
    for (int i = 0; i < calls; ++i) {
        const auto dialled = client.send("dial", "10");
        const auto established = client.waitForEvent(QStringLiteral("CALL_ESTABLISHED"), 10000);
        if (!established)
            fail("bare dial never came up");
        times.dialToEstablished.push_back(msBetween(dialled, *established));
        const auto hungUp = client.send("hangup");
        const auto closed = client.waitForEvent(QStringLiteral("CALL_CLOSED"), 10000);
        if (!closed)
            fail("bare hang-up never ended");
        times.hangupToClosed.push_back(msBetween(hungUp, *closed));
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(kRestMs)));
    }
    return times;
}

void append(std::vector<double> &to, const std::vector<double> &from)
{
    to.insert(to.end(), from.begin(), from.end());
}

void append(Wire &to, const Wire &from)
{
    append(to.lengthsMs, from.lengthsMs);
    append(to.gapsMs, from.gapsMs);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 20;
    const int rounds = std::clamp(argc > 2 ? std::atoi(argv[2]) : 2, 1, std::max(calls / 2, 1));

    BaresipInstance answerer(QStringLiteral(TESSALINE_BENCH_BARESIP_DIR "/answerer"));
    BaresipInstance controlled(
        QStringLiteral(TESSALINE_BENCH_BARESIP_DIR "/caller"),
        {{QStringLiteral("@FAR_SIP_PORT@"), QString::number(answerer.sipPort())}});
    if (!answerer.WaitUntilReady() || !controlled.WaitUntilReady())
        fail("baresip did not start");
    FarEndLog farEnd(answerer.controlPort());
    // The same cycle with the voice probe on: an agent that dumps its calls where the program
    // reads them, sends the probe at each answer and tells each call's voice and echo at its end.
    QTemporaryDir dumps;
    BaresipInstance voiced(QStringLiteral("voice"), {{QStringLiteral("@DUMPS@"), dumps.path()}});
    if (!voiced.WaitUntilReady())
        fail("baresip did not start");
    const QString probeOff = voiced.Setting() + QStringLiteral(";dumps=%1").arg(dumps.path());
    const QString probeOn = probeOff + QStringLiteral(";probe=yes");
    const QString farEndNumber = QStringLiteral("sip:10@127.0.0.1:%1").arg(answerer.sipPort());

    std::vector<double> dialToCalling;
    std::vector<double> bareDialToEstablished;
    std::vector<double> bareHangupToClosed;
    Wire ours;
    Wire probed;
    Wire unprobed;
    Wire sipp;
    QString sippWhy;
    bool sippRan = true;
    std::size_t closed = 0;
    // Each part's calls, as the far end saw them, once all of them have ended.
    auto callsSince = [&](std::size_t from, int n) {
        closed += static_cast<std::size_t>(n);
        if (!farEnd.waitForClosed(closed, 5000))
            fail("the far end did not see every call end");
        std::vector<Event> events = farEnd.events();
        events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(from));
        return wireOf(events);
    };
    // Rounds of a share of the calls each, the parts taking turns, so that a change in the
    // machine's load meets every part alike; each round's mean errors are kept as well, for
    // their median.
    std::vector<double> roundLength;
    std::vector<double> roundGap;
    std::vector<double> sippRoundLength;
    std::vector<double> sippRoundGap;
    for (int round = 0; round < rounds; ++round) {
        const int n = calls / rounds + (round == 0 ? calls % rounds : 0);
        std::size_t from = farEnd.events().size();
        append(dialToCalling, runProgram(controlled.Setting(), n));
        const Wire ourRound = callsSince(from, n);
        roundLength.push_back(mean(ourRound.lengthsMs) - kCallMs);
        roundGap.push_back(mean(ourRound.gapsMs) - kRestMs);
        append(ours, ourRound);
        from = farEnd.events().size();
        // The probe's run first: its login writes the silence that the agent plays by default.
        runProgram(probeOn, n, farEndNumber);
        append(probed, callsSince(from, n));
        from = farEnd.events().size();
        runProgram(probeOff, n, farEndNumber);
        append(unprobed, callsSince(from, n));
        if (sippRan) {
            from = farEnd.events().size();
            sippRan = runSipp(answerer, n, &sippWhy);
            if (sippRan) {
                const Wire sippRound = callsSince(from, n);
                sippRoundLength.push_back(mean(sippRound.lengthsMs) - kCallMs);
                sippRoundGap.push_back(mean(sippRound.gapsMs) - kRestMs);
                append(sipp, sippRound);
            }
        }
        from = farEnd.events().size();
        const BareTimes bareTimes = runBareClient(controlled, n);
        append(bareDialToEstablished, bareTimes.dialToEstablished);
        append(bareHangupToClosed, bareTimes.hangupToClosed);
        callsSince(from, n);
    }

    // One more run with every step stamped, apart from the others: its trace costs a little.
    std::size_t from = farEnd.events().size();
    const std::vector<Stamp> stamps = traceProgram(controlled.Setting(), calls);
    closed += static_cast<std::size_t>(calls);
    if (!farEnd.waitForClosed(closed, 5000))
        fail("the far end did not see every traced call end");
    std::vector<Event> traced = farEnd.events();
    traced.erase(traced.begin(), traced.begin() + static_cast<std::ptrdiff_t>(from));
    const std::vector<Steps> steps = stepsOf(stamps, traced);

    const double program = percentile(dialToCalling, 50);
    const double bare = percentile(bareDialToEstablished, 50);
    row("Dial to \"Calling\" on baresip, median (p95) of " + std::to_string(dialToCalling.size()),
        format("%.2f ms (%.2f)", program, percentile(dialToCalling, 95)),
        format("%.2f ms (%.2f), bare blocking control client to CALL_ESTABLISHED",
               bare,
               percentile(bareDialToEstablished, 95)),
        ratio(program, bare),
        "");
    const std::string sippName = "SIPp, bench/sipp/uac_cycle.xml";
    row("Call length on the wire (1000 ms), mean error of " + std::to_string(ours.lengthsMs.size())
            + " calls (" + std::to_string(sipp.lengthsMs.size())
            + " SIPp), answering side's events",
        describeErrors(ours.lengthsMs, kCallMs),
        sippRan ? describeErrors(sipp.lengthsMs, kCallMs) + ", " + sippName : sippWhy.toStdString(),
        sippRan ? ratio(mean(ours.lengthsMs) - kCallMs, mean(sipp.lengthsMs) - kCallMs) : 0,
        "");
    row("Gap between calls on the wire (500 ms), mean error of "
            + std::to_string(ours.gapsMs.size()) + " gaps (" + std::to_string(sipp.gapsMs.size())
            + " SIPp), answering side's events",
        describeErrors(ours.gapsMs, kRestMs),
        sippRan ? describeErrors(sipp.gapsMs, kRestMs) + ", " + sippName : sippWhy.toStdString(),
        sippRan ? ratio(mean(ours.gapsMs) - kRestMs, mean(sipp.gapsMs) - kRestMs) : 0,
        "");
    if (sippRan) {
        const auto medianRow = [&](const char *what,
                                   const std::vector<double> &ourRounds,
                                   const std::vector<double> &sippRounds) {
            const double o = percentile(ourRounds, 50);
            const double r = percentile(sippRounds, 50);
            row(std::string(what) + ", median of " + std::to_string(ourRounds.size())
                    + " rounds' mean errors",
                format("%+.2f ms (rounds %+.2f to %+.2f ms)",
                       o,
                       *std::min_element(ourRounds.begin(), ourRounds.end()),
                       *std::max_element(ourRounds.begin(), ourRounds.end())),
                format("%+.2f ms (rounds %+.2f to %+.2f ms), SIPp",
                       r,
                       *std::min_element(sippRounds.begin(), sippRounds.end()),
                       *std::max_element(sippRounds.begin(), sippRounds.end())),
                ratio(o, r),
                what[0] == 'C' ? "<= 0.3x SIPp" : "<= 0.5x SIPp");
        };
        medianRow("Call length on the wire (1000 ms)", roundLength, sippRoundLength);
        medianRow("Gap between calls on the wire (500 ms)", roundGap, sippRoundGap);
    }
    row("Call length on the wire (1000 ms) with the voice probe on, mean error of "
            + std::to_string(probed.lengthsMs.size()) + " calls",
        describeErrors(probed.lengthsMs, kCallMs),
        describeErrors(unprobed.lengthsMs, kCallMs) + ", the same agent with the probe off",
        ratio(mean(probed.lengthsMs) - kCallMs, mean(unprobed.lengthsMs) - kCallMs),
        "unchanged");
    row("Gap between calls on the wire (500 ms) with the voice probe on, mean error of "
            + std::to_string(probed.gapsMs.size()) + " gaps",
        describeErrors(probed.gapsMs, kRestMs),
        describeErrors(unprobed.gapsMs, kRestMs) + ", the same agent with the probe off",
        ratio(mean(probed.gapsMs) - kRestMs, mean(unprobed.gapsMs) - kRestMs),
        "unchanged");
    budgetRows(steps, bareHangupToClosed);
    return 0;
}
