#include "junit_report.h"
#include "call_column.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// Whether XML 1.0 has a place for the character, escaped or not.
bool allowedInXml(char32_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\r' || (c >= 0x20 && c <= 0xD7FF)
           || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// A number or a reason (the far end's words) that holds a character XML 1.0 has no place for,
// not even escaped (most control characters, U+FFFE, U+FFFF), shows the replacement character
// there: the report is still written, and still read.
QString xmlText(const std::string &text)
{
    QString out;
    for (const char32_t c : QString::fromStdString(text).toUcs4())
        out += allowedInXml(c) ? QString::fromUcs4(&c, 1) : QString(QChar::ReplacementCharacter);
    return out;
}

// A call column's value, as XML takes it.
QString columnText(const char *name, const CallRecord &record)
{
    return xmlText(CallColumn::named(name).value(record));
}

QString seconds(double ms)
{
    return QString::number(ms / 1000, 'f', 3);
}

} // namespace

bool JunitReport::canWrite(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        *error = QStringLiteral("not a regular file");
        return false;
    }
    // The report replaces the file whole at the end, by way of a new file beside it: made and
    // taken away again here, the file itself untouched.
    QSaveFile probe(path);
    if (probe.open(QIODevice::WriteOnly)) {
        probe.cancelWriting();
        return true;
    }
    // A folder that takes no new file still lets a file in it that may be written be
    // rewritten in place.
    if (info.exists() && info.isWritable())
        return true;
    *error = probe.errorString();
    return false;
}

void JunitReport::begin()
{
    began_ = QDateTime::currentDateTime();
    clock_.start();
}

void JunitReport::add(const CallRecord &record, const std::string &details)
{
    cases_.push_back({record, details});
}

void JunitReport::addError(const std::string &message)
{
    errors_.push_back(message);
}

bool JunitReport::write(const QString &path, QString *error) const
{
    std::vector<const Case *> cases;
    for (const Case &c : cases_)
        cases.push_back(&c);
    // The rows come in the order the calls' ends became known; the report goes by the dials.
    std::stable_sort(cases.begin(), cases.end(), [](const Case *a, const Case *b) {
        return a->record.dial < b->record.dial;
    });
    const auto failures = std::count_if(
        cases.begin(), cases.end(), [](const Case *c) { return countsAsFailed(c->record); });

    // Made whole in memory first: the file is written in one go, and each write checked (a full
    // disk fails a write that a buffered device would only fail at its close, after which the
    // half-written file would still replace the old one).
    QByteArray text;
    QXmlStreamWriter xml(&text);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("tessaline"));
    xml.writeAttribute(QStringLiteral("tests"),
                       QString::number(cases.size() + (errors_.empty() ? 0 : 1)));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors_.empty() ? 0 : 1));
    xml.writeAttribute(QStringLiteral("skipped"), QStringLiteral("0"));
    xml.writeAttribute(QStringLiteral("time"),
                       seconds(clock_.isValid() ? static_cast<double>(clock_.elapsed()) : 0));
    if (began_.isValid())
        xml.writeAttribute(QStringLiteral("timestamp"), began_.toString(Qt::ISODate));
    xml.writeAttribute(QStringLiteral("hostname"), QSysInfo::machineHostName());
    for (const Case *c : cases) {
        const CallRecord &r = c->record;
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("classname"), QStringLiteral("tessaline"));
        xml.writeAttribute(
            QStringLiteral("name"),
            QStringLiteral("call %1: %2").arg(columnText("call", r), columnText("number", r)));
        if (r.talkMs)
            xml.writeAttribute(QStringLiteral("time"), seconds(*r.talkMs));
        else if (!r.answerMs)
            xml.writeAttribute(QStringLiteral("time"), seconds(0));
        if (countsAsFailed(r)) {
            // An answered call fails only for what its audio lacked, which the message says.
            const char *fault = answeredFault(r);
            const QString outcome
                = columnText("outcome", r)
                  + (fault ? QStringLiteral(", ") + QLatin1String(fault) : QString());
            const QString reason = columnText("reason", r);
            xml.writeStartElement(QStringLiteral("failure"));
            xml.writeAttribute(QStringLiteral("message"),
                               reason.isEmpty() ? outcome
                                                : outcome + QStringLiteral(": ") + reason);
            xml.writeAttribute(QStringLiteral("type"), outcome);
            xml.writeCharacters(xmlText(c->details));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    // A run that could not start or go on is itself a case in error: a CI system that reads
    // only the report sees it fail.
    if (!errors_.empty()) {
        QStringList messages;
        for (const std::string &message : errors_)
            messages << xmlText(message);
        xml.writeStartElement(QStringLiteral("testcase"));
        xml.writeAttribute(QStringLiteral("classname"), QStringLiteral("tessaline"));
        xml.writeAttribute(QStringLiteral("name"), QStringLiteral("run"));
        xml.writeStartElement(QStringLiteral("error"));
        xml.writeAttribute(QStringLiteral("message"), messages.join(QStringLiteral("; ")));
        xml.writeAttribute(QStringLiteral("type"), QStringLiteral("could not run"));
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError()) {
        *error = QStringLiteral("the report could not be put into XML");
        return false;
    }

    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(text) != text.size()
        || !file.commit()) {
        // Uncommitted, the new file goes with `file`; the old one was never touched.
        *error = file.errorString();
        return false;
    }
    return true;
}
