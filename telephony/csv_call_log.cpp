#include "csv_call_log.h"
#include "call_column.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString rowCount(qsizetype rows)
{
    return rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
}

// The names of the call log's columns, in their order.
const char *headerLine()
{
    static const std::string line
        = CallColumn::join(CallColumn::InCallLog,
                           ',',
                           [](const CallColumn &column) { return std::string(column.name); })
          + "\r\n";
    return line.c_str();
}

} // namespace

const char *const CsvCallLog::kHeader = headerLine();

CsvCallLog::CsvCallLog()
{
    retry_.setSingleShot(true);
    retry_.setInterval(2000);
    retry_.callOnTimeout([this] { writeWaiting(); });
}

CsvCallLog::~CsvCallLog()
{
    close();
}

bool CsvCallLog::open(const QString &path, QString *error)
{
    close();
    path_ = path;
    if (!openFile(path, error))
        return false;
    if (!readsAsCallLog(error)) {
        file_.close();
        prefix_.clear();
        return false;
    }
    writeWaiting();
    return true;
}

// Anything but a regular file is refused: a FIFO would block the open until someone reads it,
// and a device would take the rows who knows where. The type is checked before the open, and
// again on what was opened, without waiting, in case the path changed in between.
bool CsvCallLog::openFile(const QString &path, QString *error)
{
    const QString notRegular = QStringLiteral("not a regular file");
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *error = notRegular;
        return false;
    }
    const QIODevice::OpenMode mode
        = QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered;
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC,
                          0666);
    if (fd < 0) {
        *error = QString::fromStdString(std::generic_category().message(errno));
        return false;
    }
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        *error = notRegular;
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file_.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file_.errorString();
        return false;
    }
#else
    file_.setFileName(path);
    if (!file_.open(mode)) {
        *error = file_.errorString();
        return false;
    }
#endif
    return true;
}

// A new file gets the header. An existing one is appended to only when its first line is
// exactly the header, so that rows never land under other columns; a last line that lacks
// its line end (a row cut short before whole rows were the rule, an edit) is ended first.
bool CsvCallLog::readsAsCallLog(QString *error)
{
    const QByteArray header(kHeader);
    const qint64 size = file_.size();
    if (size == 0) {
        prefix_ = header;
        return true;
    }
    file_.seek(0);
    QByteArray first = file_.readLine(header.size() + 1);
    if (first.endsWith('\n'))
        first.chop(1);
    if (first.endsWith('\r'))
        first.chop(1);
    if (first != header.chopped(2)) {
        *error = QStringLiteral("its first line is not the header ")
                 + QString::fromLatin1(header.chopped(2));
        return false;
    }
    char last = 0;
    if (!file_.seek(size - 1) || !file_.getChar(&last)) {
        *error = file_.errorString();
        return false;
    }
    if (last != '\n')
        prefix_ = "\r\n";
    return true;
}

bool CsvCallLog::append(const CallRecord &record)
{
    if (!file_.isOpen())
        return false;
    rows_.append(row(record).toUtf8());
    if (rows_.size() > kMaxWaiting) {
        rows_.removeFirst();
        if (!droppedSaid_)
            qWarning("tessaline: the call log %s has taken no row for %d calls: the oldest "
                     "rows waiting are given up",
                     qPrintable(path_),
                     kMaxWaiting);
        droppedSaid_ = true;
    }
    return writeWaiting();
}

void CsvCallLog::close()
{
    if (!file_.isOpen())
        return;
    retry_.stop();
    if (!writeWaiting() && !rows_.isEmpty()) {
        qWarning("tessaline: the call log %s could not take %s (%s); here %s:",
                 qPrintable(path_),
                 qPrintable(rowCount(rows_.size())),
                 qPrintable(failure_),
                 rows_.size() == 1 ? "it is" : "they are");
        for (const QByteArray &row : std::as_const(rows_))
            qWarning("%s", row.trimmed().constData());
    }
    rows_.clear();
    prefix_.clear();
    file_.close();
}

QString CsvCallLog::problem() const
{
    if (failure_.isEmpty())
        return QString();
    return QStringLiteral("Call log: cannot write %1 (%2); %3 waiting")
        .arg(path_, failure_, rowCount(rows_.size()));
}

bool CsvCallLog::writeWaiting()
{
    if (!prefix_.isEmpty()) {
        if (!writeWhole(prefix_))
            return false;
        prefix_.clear();
    }
    while (!rows_.isEmpty()) {
        if (!writeWhole(rows_.first()))
            return false;
        rows_.removeFirst();
    }
    setFailure(QString());
    return true;
}

// Writes all of `bytes` or leaves the file as it was: a short write (the disk filled up on
// the way) is taken back, and the bytes wait for the next try.
bool CsvCallLog::writeWhole(const QByteArray &bytes)
{
    const qint64 written = file_.write(bytes);
    if (written == bytes.size())
        return true;
    const int cause = errno;
    QString failure = file_.errorString();
    if (written > 0) {
        failure = QString::fromStdString(std::generic_category().message(cause));
        if (!file_.resize(file_.size() - written))
            failure += QStringLiteral(", and a row stayed cut short: ") + file_.errorString();
    }
    setFailure(failure);
    retry_.start();
    return false;
}

void CsvCallLog::setFailure(const QString &failure)
{
    const bool wasFailing = !failure_.isEmpty();
    failure_ = failure;
    if (!wasFailing && !failure.isEmpty())
        qWarning("tessaline: cannot write to the call log %s (%s); its rows are kept and "
                 "written once it takes them",
                 qPrintable(path_),
                 qPrintable(failure));
    if (wasFailing && failure.isEmpty())
        qWarning("tessaline: the call log %s takes rows again", qPrintable(path_));
    if ((wasFailing || !failure.isEmpty()) && onChange_)
        onChange_();
}

QString CsvCallLog::row(const CallRecord &record)
{
    const std::string cells
        = CallColumn::join(CallColumn::InCallLog, ',', [&record](const CallColumn &column) {
              const std::string value = column.value(record);
              return column.words ? cell(QString::fromStdString(value)).toStdString() : value;
          });
    return QString::fromStdString(cells) + QStringLiteral("\r\n");
}

QString CsvCallLog::cell(const QString &text)
{
    // A plain number, signed or not, is data to a spreadsheet and stays as dialled. Anything
    // else that starts like a formula gets a leading apostrophe, which makes it text.
    static const QRegularExpression plainNumber(
        QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
    static const QRegularExpression formulaStart(QStringLiteral("^[=+\\-@\\t\\r]"));
    QString value = text;
    if (!plainNumber.match(value).hasMatch() && formulaStart.match(value).hasMatch())
        value.prepend(QLatin1Char('\''));
    static const QRegularExpression needsQuotes(QStringLiteral("[\",\\r\\n]"));
    if (value.contains(needsQuotes))
        value = QLatin1Char('"') + value.replace(QLatin1Char('"'), QStringLiteral("\"\""))
                + QLatin1Char('"');
    return value;
}
