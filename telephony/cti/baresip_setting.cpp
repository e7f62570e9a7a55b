/*
 * Turns the text HOST:PORT;key=value;... into a BaresipSetting, or into nullopt with *error filled
 * in. parse cuts the text at the first semicolon, has SettingGrammar split both halves, and passes
 * each pair to readParameter, which fills the one setting being built. What a single value must
 * satisfy is tested there; what depends on two parameters together waits until all are read.
 * dumpsRefusal is a separate, later step, and its answer holds only for the moment it is asked.
 */
#include "baresip_setting.h"
#include "setting_grammar.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const QString kDumpsHelp = QStringLiteral(
    "dumps=FOLDER names the folder baresip's sndfile module writes to (its snd_path), which "
    "Tessaline reads, so baresip must run on this machine");

bool readParameter(const QString &key,
                   const QString &value,
                   BaresipSetting &setting,
                   QString *error)
{
    if (key == QLatin1String("dumps")) {
        // mid(1) keeps the slash, so "~/rec" becomes the home path plus "/rec". A bare "~" or
        // "~name/rec" is not expanded and fails the absolute path test.
        const QString path
            = value.startsWith(QLatin1String("~/")) ? QDir::homePath() + value.mid(1) : value;
        // baresip is given the probe's path inside a command, and writes to its own snd_path:
        // a relative path would be taken from its folder, not ours.
        if (!QDir::isAbsolutePath(path)
            || std::any_of(path.cbegin(), path.cend(), [](QChar c) { return c.unicode() < 32; })) {
            *error = QStringLiteral("baresip dumps '%1' must be an absolute path without control "
                                    "characters; %2")
                         .arg(value, kDumpsHelp);
            return false;
        }
        setting.dumps = QDir::cleanPath(path);
    } else if (key == QLatin1String("probe")) {
        const std::optional<bool> probe = SettingGrammar::yesNo(value);
        if (!probe) {
            *error = QStringLiteral("baresip probe '%1' must be yes or no").arg(value);
            return false;
        }
        setting.probe = *probe;
    } else {
        *error = QStringLiteral("unknown baresip parameter '%1' (known: dumps=FOLDER, "
                                "probe=yes|no)")
                     .arg(key);
        return false;
    }
    return true;
}

} // namespace

std::optional<BaresipSetting> BaresipSetting::parse(const QString &text, QString *error)
{
    const qsizetype semicolon = text.indexOf(QLatin1Char(';'));
    // Without a semicolon the index is -1, and left(-1) gives the whole text, so a plain HOST:PORT
    // needs no case of its own.
    const QString address = text.left(semicolon);
    const auto hostPort = SettingGrammar::hostPort(address);
    if (!hostPort) {
        *error = QStringLiteral("baresip needs HOST:PORT, not '%1'").arg(address);
        return std::nullopt;
    }
    BaresipSetting setting;
    setting.host = hostPort->host;
    setting.port = hostPort->port;
    if (semicolon < 0)
        return setting;
    const auto parameters
        = SettingGrammar::keyValues(text.mid(semicolon + 1), QLatin1Char(';'), "baresip", error);
    if (!parameters)
        return std::nullopt;
    for (const auto &[key, value] : *parameters) {
        if (!readParameter(key, value, setting, error))
            return std::nullopt;
    }
    // Tested after the loop so that the order does not matter: "probe=yes;dumps=/rec" is as good
    // as the reverse.
    if (setting.probe && setting.dumps.isEmpty()) {
        *error = QStringLiteral("baresip probe=yes needs dumps=FOLDER: the probe coming back is "
                                "read from baresip's dumps; %1")
                     .arg(kDumpsHelp);
        return std::nullopt;
    }
    return setting;
}

std::optional<QString> BaresipSetting::dumpsRefusal() const
{
    const QFileInfo folder(dumps);
    // An empty dumps is no refusal: it means that no folder was asked for.
    if (dumps.isEmpty() || (folder.isDir() && folder.isReadable() && folder.isWritable()))
        return std::nullopt;
    return QStringLiteral("baresip dumps '%1' is not a folder this user can read and write; %2")
        .arg(dumps, kDumpsHelp);
}
