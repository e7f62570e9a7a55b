#include "ui/command_line.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr char kUsage[]
    = "Usage: tessaline [--help | --version]\n"
      "Dials one number again and again through a CTI service, until you press Stop.\n"
      "Settings come from environment variables: TESSALINE_CTI chooses the CTI service,\n"
      "TESSALINE_CALL_LOG names a CSV log of the calls. See man tessaline.\n";

} // namespace

std::optional<int> answerInfoRequest(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("tessaline " TESSALINE_VERSION "\n", stdout);
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> refuseLeftoverArguments(const QStringList &arguments)
{
    if (arguments.size() <= 1)
        return std::nullopt;
    std::fprintf(stderr, "tessaline: unknown argument '%s'\n", qPrintable(arguments.at(1)));
    std::fputs(kUsage, stderr);
    return 2;
}
