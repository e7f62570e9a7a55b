#include "command_line.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr char kUsage[]
    = "Usage: tessaline [--help | --version]\n"
      "Dials one number again and again through a CTI service, until you press Stop.\n"
      "Settings come from environment variables: TESSALINE_CTI chooses the CTI service,\n"
      "TESSALINE_CALL_LOG names a CSV log of the calls. Qt's own options, such as\n"
      "-platform NAME, -display DISPLAY or -style STYLE, go to Qt. See man tessaline.\n";

struct QtOption
{
    std::string_view name; // without its leading dash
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

const QtOption *qtOption(std::string_view name)
{
    for (const QtOption &option : kQtOptions) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

} // namespace

CommandLine::CommandLine(int argc, char *argv[])
{
    // --help and --version win wherever they stand, even among arguments that are refused.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            exitStatus_ = 0;
            return;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("tessaline " TESSALINE_VERSION "\n", stdout);
            exitStatus_ = 0;
            return;
        }
    }
    qtArguments_.emplace_back(argc > 0 ? argv[0] : "tessaline");
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        std::string_view option = argument;
        if (option.starts_with("--"))
            option.remove_prefix(1);
        if (!option.starts_with('-') || option.size() < 2) {
            refuse("unknown argument '", argument, "'");
            return;
        }
        option.remove_prefix(1);
        const std::size_t equals = option.find('=');
        const QtOption *known = qtOption(option.substr(0, equals));
        if (!known || (equals != std::string_view::npos && !known->takesValue)) {
            refuse("unknown argument '", argument, "'");
            return;
        }
        qtArguments_.emplace_back(1, '-');
        qtArguments_.back().append(known->name);
        if (!known->takesValue)
            continue;
        std::string value;
        if (equals != std::string_view::npos)
            value = option.substr(equals + 1);
        else if (i + 1 < argc)
            value = argv[++i];
        else {
            refuse("option '", argument, "' needs a value");
            return;
        }
        if (known->name == "platform")
            platform_ = QString::fromLocal8Bit(value);
        else if (known->name == "display")
            display_ = QString::fromLocal8Bit(value);
        qtArguments_.push_back(std::move(value));
    }
    for (std::string &argument : qtArguments_)
        qtArgv_.push_back(argument.data());
    qtArgc_ = static_cast<int>(qtArgv_.size());
    qtArgv_.push_back(nullptr);
}

void CommandLine::refuse(const char *before, std::string_view argument, const char *after)
{
    std::fprintf(stderr,
                 "tessaline: %s%.*s%s\n",
                 before,
                 static_cast<int>(argument.size()),
                 argument.data(),
                 after);
    std::fputs(kUsage, stderr);
    exitStatus_ = ExitStatus::Usage;
}

std::optional<int> refuseLeftoverArguments(const QStringList &arguments)
{
    if (arguments.size() <= 1)
        return std::nullopt;
    std::fprintf(stderr, "tessaline: unknown argument '%s'\n", qPrintable(arguments.at(1)));
    std::fputs(kUsage, stderr);
    return ExitStatus::Usage;
}
