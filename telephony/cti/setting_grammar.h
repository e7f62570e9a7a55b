#pragma once

#include <QChar>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The grammar every provider's setting is written in, so that the same text means the same
// thing whichever service it names: HOST:PORT addresses, values matched whole, and lists of
// key=value items.
class SettingGrammar
{
public:
    struct HostPort
    {
        QString host; // an IPv6 address without its brackets
        quint16 port = 0;

        bool operator==(const HostPort &) const = default;
    };
    using KeyValues = QList<std::pair<QString, QString>>;

    // "HOST:PORT", an IPv6 host in brackets, the port 1 to 65535; nullopt when malformed.
    static std::optional<HostPort> hostPort(const QString &text);
    // "HOST:PORT" again, for messages.
    static QString hostPortText(const QString &host, quint16 port);
    // Whether the whole of `text` matches `pattern`: a final line feed is not let through, as
    // '$' would.
    static bool matchesWhole(const char *pattern, const QString &text);
    // "yes" or "no" as true or false; nullopt for anything else.
    static std::optional<bool> yesNo(const QString &value);
    // "key=value" items split by `separator`, in order. An item
    // without '=', with an empty key or value, or a key given twice is refused: nullopt, and
    // *error says why, naming the service `what`.
    static std::optional<KeyValues>
    keyValues(const QString &text, QChar separator, const char *what, QString *error);
};
