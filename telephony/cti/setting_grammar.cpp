/*
 * Reads and writes the small text forms that settings are made of. Malformed text comes back as
 * nullopt, and keyValues() also says why.
 */
#include "setting_grammar.h"

#include <QRegularExpression>
#include <QStringList>

std::optional<SettingGrammar::HostPort> SettingGrammar::hostPort(const QString &text)
{
    // A host may hold colons just inside brackets, so "::1:5038" does not match while "[::1]:5038"
    // does.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral(R"((\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+):([0-9]{1,5}))")));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const uint port = m.captured(2).toUInt();
    // Checked before the cast to 16 bits, where 70000 would turn into 4464.
    if (port == 0 || port > 65535)
        return std::nullopt;
    QString host = m.captured(1);
    // "[::1]" has five characters; the three from index 1 are "::1".
    if (host.startsWith(QLatin1Char('[')))
        host = host.mid(1, host.size() - 2);
    return HostPort{host, static_cast<quint16>(port)};
}

QString SettingGrammar::hostPortText(const QString &host, quint16 port)
{
    // The brackets go back on a host with colons, so that hostPort() can read the result again.
    return (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host)
           + QLatin1Char(':') + QString::number(port);
}

bool SettingGrammar::matchesWhole(const char *pattern, const QString &text)
{
    // Anchored with \A and \z: '$' would also match before a final line feed.
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)))
        .match(text)
        .hasMatch();
}

std::optional<SettingGrammar::KeyValues>
SettingGrammar::keyValues(const QString &text, QChar separator, const char *what, QString *error)
{
    KeyValues items;
    QStringList seen;
    // Splitting keeps empty parts, so an empty text or a trailing separator gives an empty item,
    // which is refused below.
    for (const QString &item : text.split(separator)) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString key = item.left(equals);
        const QString value = item.mid(equals + 1);
        // A missing '=' gives -1 and an empty key gives 0. The first '=' divides, so "a=b=c" has
        // the value "b=c".
        if (equals <= 0 || value.isEmpty()) {
            *error = QStringLiteral("%1 parameter '%2' needs key=value")
                         .arg(QLatin1String(what), item);
            return std::nullopt;
        }
        if (seen.contains(key)) {
            *error
                = QStringLiteral("%1 parameter '%2' is given twice").arg(QLatin1String(what), key);
            return std::nullopt;
        }
        seen << key;
        items.append({key, value});
    }
    return items;
}

// The match is exact: "Yes" gives nullopt, which a caller must tell apart from false.
std::optional<bool> SettingGrammar::yesNo(const QString &value)
{
    if (value == QLatin1String("yes"))
        return true;
    if (value == QLatin1String("no"))
        return false;
    return std::nullopt;
}
