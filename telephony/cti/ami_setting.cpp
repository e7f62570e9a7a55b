/*
 * Turns the text USER@HOST:PORT;key=value;... into an AmiSetting, and reads the secret from the
 * file that the setting names. Parsing only records the secret's path; the file is opened when
 * readSecret is called with a path, so the two steps can fail separately. Each parameter is
 * checked alone as it is read, and rules between parameters are checked once all are in, so their
 * order in the text doesn't matter. Refusals come back as an empty optional with the reason in
 * *error. The small stat and open wrappers hide the difference between Windows and POSIX from
 * readSecret.
 */
#include "ami_setting.h"
#include "secret_file_acl.h"
#include "setting_grammar.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace {

// The limit counts a trailing line break too, as it is compared before that is removed.
constexpr qint64 kMaxSecretBytes = 1024;

bool isContext(const QString &text)
{
    // With '@' and '/' kept out, the name can stand after the '@' of a Local channel without
    // changing its shape.
    return SettingGrammar::matchesWhole(R"([A-Za-z0-9_.-]{1,79})", text);
}

std::optional<int> seconds(const QString &text, int most)
{
    // Six digits at most keep toInt clear of overflow, and signs and spaces are refused. "000060"
    // passes and gives 60; "0" passes here but fails the range check below.
    if (!SettingGrammar::matchesWhole("[0-9]{1,6}", text))
        return std::nullopt;
    const int value = text.toInt();
    if (value < 1 || value > most)
        return std::nullopt;
    return value;
}

// Meant for a mode already found not to be a regular file; a regular one would come out as "of
// another kind".
const char *fileKind(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
#ifdef S_ISSOCK
    if (S_ISSOCK(mode))
        return "a socket";
#endif
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "of another kind";
}

#ifdef Q_OS_WIN
// By the path's wide characters: the local code page may not hold every one of them.
using FileStatus = struct _stat64;

int statPath(const QString &path, FileStatus *status)
{
    return _wstat64(qUtf16Printable(path), status);
}

int openPath(const QString &path)
{
    // Binary mode keeps a "\r\n" as it is, so readSecret strips both bytes itself. The descriptor
    // isn't inherited by child processes.
    return _wopen(qUtf16Printable(path), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int statOpen(int descriptor, FileStatus *status)
{
    return _fstat64(descriptor, status);
}
#else
using FileStatus = struct stat;

int statPath(const QString &path, FileStatus *status)
{
    // stat follows symbolic links, so a link to a regular file counts as regular.
    return ::stat(QFile::encodeName(path).constData(), status);
}

int openPath(const QString &path)
{
    // O_NONBLOCK makes opening a named pipe for reading return at once even with no writer.
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int statOpen(int descriptor, FileStatus *status)
{
    return ::fstat(descriptor, status);
}
#endif

// Reads one parameter into `setting`; false, and *error says why, when its value is refused.
bool readParameter(
    const QString &key, const QString &value, AmiSetting &setting, QString *context, QString *error)
{
    // Values stored before a refusal stay in `setting`; parse returns nullopt then, so a
    // half-filled one never gets out.
    if (key == QLatin1String("context")) {
        if (!isContext(value)) {
            *error = QStringLiteral("ami context '%1' is not a plain dialplan context name")
                         .arg(value);
            return false;
        }
        *context = value;
    } else if (key == QLatin1String("channel")) {
        // The placeholder kNumber must be in the value, or the channel would have no place for the
        // dialled number.
        if (!SettingGrammar::matchesWhole(R"([A-Za-z][A-Za-z0-9_]*/[A-Za-z0-9_.:/@+-]*)", value)
            || !value.contains(AmiSetting::kNumber)) {
            *error = QStringLiteral("ami channel '%1' must look like TECH/...NUMBER..., in "
                                    "letters, digits and _ . : / @ + -")
                         .arg(value);
            return false;
        }
        setting.channel = value;
    } else if (key == QLatin1String("hold")) {
        const qsizetype at = value.indexOf(QLatin1Char('@'));
        // Plain seconds are tried first. "600" sets holdSeconds; "600@default" fails there because
        // of the '@' and is split into extension "600" and context "default"; "90000" is over the
        // limit and has no '@', so it is refused.
        if (const auto wait = seconds(value, 86400)) {
            setting.holdSeconds = *wait;
        } else if (at > 0
                   && SettingGrammar::matchesWhole(R"([A-Za-z0-9_*#+.-]{1,80})", value.left(at))
                   && isContext(value.mid(at + 1))) {
            setting.holdExten = value.left(at);
            // A non-empty holdContext is what tells parse that the dialplan form was chosen.
            setting.holdContext = value.mid(at + 1);
        } else {
            *error = QStringLiteral("ami hold '%1' must be SECONDS (1 to 86400) or "
                                    "EXTEN@CONTEXT")
                         .arg(value);
            return false;
        }
    } else if (key == QLatin1String("ring")) {
        const auto ring = seconds(value, 3600);
        if (!ring) {
            *error = QStringLiteral("ami ring '%1' must be SECONDS (1 to 3600)").arg(value);
            return false;
        }
        setting.ringSeconds = *ring;
    } else if (key == QLatin1String("probe")) {
        const std::optional<bool> probe = SettingGrammar::yesNo(value);
        // This tests whether an answer was read, not which one: probe=no passes and stores false.
        if (!probe) {
            *error = QStringLiteral("ami probe '%1' must be yes or no").arg(value);
            return false;
        }
        setting.probe = *probe;
    } else if (key == QLatin1String("secret")) {
        // mid(1) drops only the '~' and keeps the slash. A form such as "~name/file" isn't
        // expanded.
        setting.secretFile
            = value.startsWith(QLatin1String("~/")) ? QDir::homePath() + value.mid(1) : value;
    } else {
        *error = QStringLiteral("unknown ami parameter '%1' (known: context, channel, hold, "
                                "ring, probe, secret)")
                     .arg(key);
        return false;
    }
    return true;
}

} // namespace

std::optional<AmiSetting> AmiSetting::parse(const QString &text, QString *error)
{
    const qsizetype semicolon = text.indexOf(QLatin1Char(';'));
    // Without a semicolon the index is -1, and left(-1) gives the whole text.
    const QString address = text.left(semicolon);
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    const auto hostPort = at < 0 ? std::nullopt : SettingGrammar::hostPort(address.mid(at + 1));
    if (at < 0 || !hostPort
        || !SettingGrammar::matchesWhole("[A-Za-z0-9_.-]{1,80}", address.left(at))) {
        *error = QStringLiteral("ami needs USER@HOST:PORT, not '%1'").arg(address);
        return std::nullopt;
    }
    AmiSetting setting;
    setting.user = address.left(at);
    setting.host = hostPort->host;
    setting.port = hostPort->port;
    // Set before the parameters are read, so that secret= replaces it.
    setting.secretFile = QDir::homePath() + QStringLiteral("/.config/tessaline/ami-secret");
    QString context = QStringLiteral("default");
    if (semicolon >= 0) {
        const auto parameters
            = SettingGrammar::keyValues(text.mid(semicolon + 1), QLatin1Char(';'), "ami", error);
        if (!parameters)
            return std::nullopt;
        // `context` starts out as "default", so its value can't show whether it was given;
        // context=default beside a channel is refused too.
        bool contextGiven = false;
        for (const auto &[key, value] : *parameters) {
            if (!readParameter(key, value, setting, &context, error))
                return std::nullopt;
            contextGiven = contextGiven || key == QLatin1String("context");
        }
        // The channel is still empty here unless channel= was given, which is why the default is
        // filled in only after this check.
        if (contextGiven && !setting.channel.isEmpty()) {
            *error = QStringLiteral("ami takes context or channel, not both");
            return std::nullopt;
        }
        // The probe is what holds the call: a dialplan hold would be in its place.
        if (setting.probe && !setting.holdContext.isEmpty()) {
            *error = QStringLiteral("ami probe=yes holds the call on its tone; it takes "
                                    "hold=SECONDS, not hold=EXTEN@CONTEXT");
            return std::nullopt;
        }
    }
    if (setting.channel.isEmpty())
        setting.channel = QStringLiteral("Local/%1@%2").arg(kNumber, context);
    return setting;
}
std::optional<QByteArray> AmiSetting::readSecret(const QString &path, QString *error)
{
    // Every refusal names the file and never what it holds. The kind of file is checked
    // before it is opened, and it is opened without blocking: opening a named pipe would
    // otherwise wait for a writer, for good, before any window is up.
    const auto unreadable = [&] {
        *error = QStringLiteral("cannot read the AMI secret file '%1': %2")
                     .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    };
    const auto notRegular = [&](mode_t mode) {
        *error = QStringLiteral("the AMI secret file '%1' is %2, not a regular file")
                     .arg(path, QLatin1String(fileKind(mode)));
        return std::nullopt;
    };
    FileStatus status;
    if (statPath(path, &status) != 0)
        return unreadable();
    if (!S_ISREG(status.st_mode))
        return notRegular(status.st_mode);
    const int descriptor = openPath(path);
    if (descriptor < 0)
        return unreadable();
    // With AutoCloseHandle the QFile owns the descriptor once opened, and the returns below need
    // no close of their own.
    QFile file;
    file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    // What was opened is checked again: the name may have been given to another file since.
    if (statOpen(descriptor, &status) != 0)
        return unreadable();
    if (!S_ISREG(status.st_mode))
        return notRegular(status.st_mode);
#ifdef Q_OS_WIN
    if (const auto refusal = secretFileAclRefusal(file, path)) {
        *error = *refusal;
        return std::nullopt;
    }
#else
    // Any group or other bit refuses the file: 0600 and 0400 pass, while 0640 leaves 040 and
    // fails.
    if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = QStringLiteral("the AMI secret file '%1' is open to group or others; it must "
                                "be its owner's alone (chmod 600)")
                     .arg(path);
        return std::nullopt;
    }
#endif
    // One byte beyond the limit is asked for, so that a longer file shows itself without being
    // read whole. A 1024-byte secret followed by a newline makes 1025 and is refused.
    QByteArray secret = file.read(kMaxSecretBytes + 1);
    if (secret.size() > kMaxSecretBytes) {
        *error = QStringLiteral("the AMI secret file '%1' is too long").arg(path);
        return std::nullopt;
    }
    // The newline goes first, so "\r\n" is removed in full. Only one line ending is taken off:
    // "abc\n\n" keeps a newline and is refused below.
    if (secret.endsWith('\n'))
        secret.chop(1);
    if (secret.endsWith('\r'))
        secret.chop(1);
    // The manager protocol ends each header at a line break, so one inside the secret would split
    // the header carrying it.
    if (secret.isEmpty() || secret.contains('\n') || secret.contains('\r')
        || secret.contains('\0')) {
        *error
            = QStringLiteral("the AMI secret file '%1' must hold the secret on one line").arg(path);
        return std::nullopt;
    }
    return secret;
}
