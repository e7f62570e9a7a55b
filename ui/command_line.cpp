/*
 * Reads the program's arguments and leaves one of three results: an exit status, an argument
 * vector for Qt, or the settings of a headless run. The constructor looks for --help and --version
 * first, then for --headless, and hands the rest to one of two readers. Each reader looks names up
 * in a constant table and stops at the first argument it can't accept, going through refuse(),
 * which prints the reason and sets exitStatus_. Both readers fill metrics_, as both kinds of run
 * take --metrics. refuseLeftoverArguments() applies the same rule to an argument list handed to it
 * separately.
 */
#include "command_line.h"
#include "console.h"
#include "cti_logging.h"
#include "setting_grammar.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// Goes to standard output for --help and to standard error after a refusal. It is plain text, not
// built from the tables below, so a change to an option there has to be made here by hand too.
constexpr char kUsage[]
    = "Usage: tessaline [--help | --version] [--metrics FILE]\n"
      "       tessaline --headless [--number TEXT] [--call-duration SECONDS]\n"
      "                 [--standby SECONDS] [--calls N] [--max-failed N] [--junit FILE]\n"
      "                 [--metrics FILE] [--instance NAME]\n"
      "Dials one number again and again through a CTI service: in a window until you press\n"
      "Stop, or with --headless, without a display, until N calls have ended or SIGINT,\n"
      "SIGTERM or SIGHUP, with a line on standard output for each call and a summary.\n"
      "  --number TEXT            what is dialled, exactly as typed (default 10)\n"
      "  --call-duration SECONDS  how long an answered call is kept up (default 1)\n"
      "  --standby SECONDS        the rest between calls (default 0.5); both durations\n"
      "                           are plain decimal numbers, at least 0.1, with a full\n"
      "                           stop for decimals\n"
      "  --calls N                end the run once the Nth call has ended\n"
      "  --max-failed N           failed calls allowed with exit status 0 (default 0)\n"
      "  --junit FILE             write a JUnit XML report of the calls to FILE at the end\n"
      "  --metrics FILE           keep the calls' figures in FILE for Prometheus (the node\n"
      "                           exporter's textfile collector), rewritten after each\n"
      "                           call and every 15 s (window too; or TESSALINE_METRICS)\n"
      "  --instance NAME          name the run (letters, digits, '-', '_'): its own\n"
      "                           one-copy lock, and an instance label on its metrics\n"
      "A failed call is one whose outcome is neither answered nor stopped (not answered,\n"
      "failed, or ended by the far end), or an answered call with no audio (audio=no),\n"
      "no voice (voice=no) or, with the voice probe on, no echo of it (echo=no).\n"
      "Settings come from environment variables: TESSALINE_CTI chooses the CTI service,\n"
      "TESSALINE_CALL_LOG names a CSV log of the calls, TESSALINE_METRICS the metrics\n"
      "file when --metrics is not given. Qt's own options, such as\n"
      "-platform NAME, -display DISPLAY or -style STYLE, go to Qt (the window only).\n"
      "Exit status:\n"
      "  0  the window was closed; --help, --version; a headless run had no more failed\n"
      "     calls than --max-failed\n"
      "  1  a headless run had more failed calls than --max-failed\n"
      "  2  a command line not understood, an option given twice, a duration below 0.1\n"
      "     or not a plain decimal number, a --junit FILE that cannot be written, an\n"
      "     empty --metrics FILE, an --instance NAME not of 1 to 64 of those characters\n"
      "  3  could not start or go on: no display for the window, a one-copy lock that\n"
      "     cannot be made; for a headless run also another copy running, a CTI service\n"
      "     that failed to open or log in, or stopped, standard output or error not\n"
      "     written whole, a JUnit report not written whole at the end\n"
      "See man tessaline.\n";

struct QtOption
{
    std::string_view name; // without its leading dash
    // Decides whether the reader consumes the following argument. A wrong entry would make a value
    // be read as an option, or an option be swallowed as a value.
    bool takesValue;
};

// Every option that Qt takes for itself, from Qt Core, Gui and Widgets and the X11 platform,
// each also with two leading dashes; those with a value take it as the next argument or after
// '='.
constexpr std::array kQtOptions{
    QtOption{"platform", true},
    QtOption{"platformpluginpath", true},
    QtOption{"platformtheme", true},
    QtOption{"plugin", true},
    QtOption{"qwindowgeometry", true},
    QtOption{"geometry", true},
    QtOption{"qwindowtitle", true},
    QtOption{"title", true},
    QtOption{"qwindowicon", true},
    QtOption{"icon", true},
    QtOption{"style", true},
    QtOption{"stylesheet", true},
    QtOption{"session", true},
    QtOption{"display", true},
    QtOption{"name", true},
    QtOption{"visual", true},
    QtOption{"qmljsdebugger", true},
    QtOption{"reverse", false},
    QtOption{"testability", false},
    QtOption{"widgetcount", false},
    QtOption{"nograb", false},
    QtOption{"dograb", false},
    QtOption{"qdevel", false},
    QtOption{"qdebug", false},
};

// Expects the name without dashes and without any "=value" part, and matches it exactly, case
// included. The result points into the constant table, so it stays valid for the whole run; null
// means Qt has no such option.
const QtOption *qtOption(std::string_view name)
{
    for (const QtOption &option : kQtOptions) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

// The options of a headless run, each with a value, as the next argument or after '='.
enum class HeadlessKey {
    Number,
    CallDuration,
    Standby,
    Calls,
    MaxFailed,
    Junit,
    Metrics,
    Instance
};

// Ties an option's spelling to the key that readHeadlessOptions() switches on. A new option needs
// an entry in the table, a key and a case in that switch.
struct HeadlessOption
{
    std::string_view name; // with its two leading dashes
    HeadlessKey key;
};

// --headless itself is missing because it takes no value. The window's reader looks here too, to
// tell an option meant for a headless run from an unknown one.
constexpr std::array kHeadlessOptions{
    HeadlessOption{"--number", HeadlessKey::Number},
    HeadlessOption{"--call-duration", HeadlessKey::CallDuration},
    HeadlessOption{"--standby", HeadlessKey::Standby},
    HeadlessOption{"--calls", HeadlessKey::Calls},
    HeadlessOption{"--max-failed", HeadlessKey::MaxFailed},
    HeadlessOption{"--junit", HeadlessKey::Junit},
    HeadlessOption{"--metrics", HeadlessKey::Metrics},
    HeadlessOption{"--instance", HeadlessKey::Instance},
};

// Unlike qtOption(), this expects the leading dashes in the name; the caller cuts off any "=value"
// first.
const HeadlessOption *headlessOption(std::string_view name)
{
    for (const HeadlessOption &option : kHeadlessOptions) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

// A whole decimal number, all of the text, at least `least`.
std::optional<int> wholeNumber(std::string_view text, int least)
{
    int value = 0;
    const char *end = text.data() + text.size();
    // from_chars skips no spaces and takes no plus sign, and reports a number too large for int as
    // an error. With "12x" it stops at the x, so comparing stop with end is what refuses trailing
    // text; "-1" parses, and falls to the check against the least value.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < least)
        return std::nullopt;
    return value;
}

// A duration as a script writes one: digits, with a full stop for decimals, and nothing else.
// The window's fields read more leniently, as they always have.
bool plainDecimal(std::string_view text)
{
    // Takes "5", "5.", "0.5" and ".5"; refuses an empty text, a lone ".", "-1" and "1e3". Only the
    // form is judged here, not the size: "0.05" matches.
    return SettingGrammar::matchesWhole(
        R"([0-9]+\.?[0-9]*|\.[0-9]+)",
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

constexpr std::string_view kHeadless = "--headless";
constexpr std::string_view kMetrics = "--metrics";

// A run's name goes into a file name and a label: letters, digits, '-' and '_', not too long.
bool instanceName(std::string_view text)
{
    return SettingGrammar::matchesWhole(
        R"([A-Za-z0-9_-]{1,64})",
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

QString fileName(std::string_view value)
{
    // Decodes the bytes as Qt does for file names, so that a name outside ASCII still leads to the
    // same file. The length is passed along because a string_view doesn't promise a terminating
    // null.
    return QFile::decodeName(QByteArray(value.data(), static_cast<qsizetype>(value.size())));
}

} // namespace

CommandLine::CommandLine(int argc, char *argv[])
{
    // --help and --version win wherever they stand, even among arguments that are refused.
    for (int i = 1; i < argc; ++i) {
        // The first of the two to be met decides, and the constructor returns before any other
        // argument is judged. The Qt argument vector is then left unbuilt.
        if (std::strcmp(argv[i], "--help") == 0) {
            useStartingConsole();
            std::fputs(kUsage, stdout);
            exitStatus_ = 0;
            return;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            useStartingConsole();
            std::fputs("tessaline " TESSALINE_VERSION "\n", stdout);
            exitStatus_ = 0;
            return;
        }
    }
    // The first entry of an argument vector is the program's name, and argc may be 0, so a name is
    // supplied for that case.
    qtArguments_.emplace_back(argc > 0 ? argv[0] : "tessaline");
    for (int i = 1; i < argc; ++i)
        headless_ = headless_ || argv[i] == kHeadless;
    // The whole line has been searched by now, since --headless may come after the options whose
    // meaning depends on it.
    if (headless_)
        readHeadlessOptions(argc, argv);
    else
        readQtOptions(argc, argv);
    // The pointers lead into the strings of qtArguments_, so they are taken only once that vector
    // is complete: a later push_back could move the strings and leave the pointers dangling. The
    // closing null follows the argv convention and isn't counted in qtArgc_.
    for (std::string &argument : qtArguments_)
        qtArgv_.push_back(argument.data());
    qtArgc_ = static_cast<int>(qtArgv_.size());
    qtArgv_.push_back(nullptr);
}

// Rewrites Qt's options into one form, a single dash with the value as a separate argument. For
// example, "--style=fusion" loses one dash, then the other, is split at '=' and goes on as
// "-style" and "fusion".
void CommandLine::readQtOptions(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // This must come before the headlessOption() test below, because --metrics is in that
        // table as well and would be refused as a headless option.
        std::string_view option = argument;
        // The window's one option of its own.
        if (option.substr(0, option.find('=')) == kMetrics) {
            // A non-empty metrics_ can stand for "already given" because an empty value is refused
            // below.
            if (!metrics_.isEmpty()) {
                refuse({"option '", kMetrics, "' given twice"});
                return;
            }
            std::string_view value;
            // The name matched up to '=' or the end, so anything longer has '=' right after it:
            // "--metrics=out.prom" is cut after 10 characters, leaving "out.prom".
            if (option.size() > kMetrics.size())
                value = option.substr(kMetrics.size() + 1);
            else if (i + 1 < argc)
                value = argv[++i];
            if (value.empty()) {
                refuse({"option '", kMetrics, "' needs a file name"});
                return;
            }
            metrics_ = fileName(value);
            continue;
        }
        if (headlessOption(option.substr(0, option.find('=')))) {
            refuse({"option '", argument, "' is for a headless run (tessaline --headless)"});
            return;
        }
        if (option.starts_with("--"))
            option.remove_prefix(1);
        // Catches plain words, and also "-" and "--", which have no name left.
        if (!option.starts_with('-') || option.size() < 2) {
            refuse({"unknown argument '", argument, "'"});
            return;
        }
        option.remove_prefix(1);
        const std::size_t equals = option.find('=');
        const QtOption *known = qtOption(option.substr(0, equals));
        // A switch given a value, such as "-reverse=1", is refused rather than passed on without
        // it.
        if (!known || (equals != std::string_view::npos && !known->takesValue)) {
            refuse({"unknown argument '", argument, "'"});
            return;
        }
        qtArguments_.emplace_back(1, '-');
        qtArguments_.back().append(known->name);
        if (!known->takesValue)
            continue;
        // The next argument is taken whatever it looks like, so "-title -reverse" sets the title
        // to "-reverse". An empty value after '=' is passed on as an empty argument.
        std::string value;
        if (equals != std::string_view::npos)
            value = option.substr(equals + 1);
        else if (i + 1 < argc)
            value = argv[++i];
        else {
            refuse({"option '", argument, "' needs a value"});
            return;
        }
        // These two are kept here as well as handed to Qt. When one is repeated, the last value is
        // kept, while Qt gets them all. The copies must be made before the value is moved away
        // below.
        if (known->name == "platform")
            platform_ = QString::fromLocal8Bit(value);
        else if (known->name == "display")
            display_ = QString::fromLocal8Bit(value);
        qtArguments_.push_back(std::move(value));
    }
}

// Qt's options are not taken here: a headless run opens no display and has no look.
void CommandLine::readHeadlessOptions(int argc, char *argv[])
{
    // Names are recorded, rather than testing whether a setting is filled, because a value may
    // rightly be empty ("--number=") or equal to the default. The views point to constant names,
    // not to temporary text.
    std::vector<std::string_view> given;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        const std::size_t equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        const HeadlessOption *known = headlessOption(name);
        // "--headless=1" is refused here, since only the bare word is accepted.
        if (!known && argument != kHeadless) {
            refuse({"unknown argument '", argument, "' for a headless run"});
            return;
        }
        // Which of two values was meant is anyone's guess.
        const std::string_view option = known ? known->name : kHeadless;
        if (std::find(given.begin(), given.end(), option) != given.end()) {
            refuse({"option '", option, "' given twice"});
            return;
        }
        given.push_back(option);
        if (!known)
            continue;
        std::string_view value;
        if (equals != std::string_view::npos)
            value = argument.substr(equals + 1);
        else if (i + 1 < argc)
            value = argv[++i];
        else {
            refuse({"option '", argument, "' needs a value"});
            return;
        }
        HeadlessOptions &o = headlessOptions_;
        switch (known->key) {
        case HeadlessKey::Number:
            // Taken without a check, even when empty.
            o.number = value;
            break;
        case HeadlessKey::CallDuration:
        case HeadlessKey::Standby:
            // The text is stored as typed; no conversion to a number happens here.
            if (!plainDecimal(value)) {
                refuse({"Invalid parameters. ",
                        name,
                        " takes seconds, at least 0.1, with a full stop for decimals, not '",
                        value,
                        "'"});
                return;
            }
            (known->key == HeadlessKey::CallDuration ? o.callDuration : o.standby) = value;
            break;
        case HeadlessKey::Calls:
        case HeadlessKey::MaxFailed: {
            const bool calls = known->key == HeadlessKey::Calls;
            // The least value differs: "--calls 0" is refused, while "--max-failed 0" allows no
            // failed call.
            const std::optional<int> n = wholeNumber(value, calls ? 1 : 0);
            if (!n) {
                refuse({"option '",
                        name,
                        calls ? "' takes a whole number of at least 1, not '"
                              : "' takes a whole number, 0 or more, not '",
                        value,
                        "'"});
                return;
            }
            (calls ? o.calls : o.maxFailed) = *n;
            break;
        }
        case HeadlessKey::Junit:
        case HeadlessKey::Metrics:
            if (value.empty()) {
                refuse({"option '", name, "' needs a file name"});
                return;
            }
            (known->key == HeadlessKey::Junit ? o.junit : metrics_) = fileName(value);
            break;
        case HeadlessKey::Instance:
            if (!instanceName(value)) {
                refuse({"option '",
                        name,
                        "' takes 1 to 64 letters, digits, '-' or '_', not '",
                        value,
                        "'"});
                return;
            }
            // The check above leaves only ASCII characters, so the decoding changes nothing.
            o.instance = fileName(value);
            break;
        }
    }
}

// Reports the problem and records the status but doesn't end the reading; each caller returns
// right after, so only one refusal is printed. The parts are joined as bytes before decoding, and
// need to live only as long as the call.
void CommandLine::refuse(std::initializer_list<std::string_view> why)
{
    std::string text;
    for (const std::string_view part : why)
        text += part;
    std::fprintf(stderr, "tessaline: %s\n", qPrintable(oneLine(QString::fromLocal8Bit(text))));
    std::fputs(kUsage, stderr);
    exitStatus_ = ExitStatus::Usage;
}

// The first entry is taken as the program's name, so a list of one has nothing left over. Of
// several leftovers only the first is named: with "tessaline", "a", "b" the message is about "a".
// An empty result means the program may go on; otherwise the caller gets the exit status.
std::optional<int> refuseLeftoverArguments(const QStringList &arguments)
{
    if (arguments.size() <= 1)
        return std::nullopt;
    useStartingConsole();
    std::fprintf(
        stderr, "tessaline: unknown argument '%s'\n", qPrintable(oneLine(arguments.at(1))));
    std::fputs(kUsage, stderr);
    return ExitStatus::Usage;
}
