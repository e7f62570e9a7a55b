#include "junit_report.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QXmlStreamWriter>

#include <algorithm>

namespace {

// XML 1.0 has no place for most control characters, not even escaped: a number or a reason
// that holds one shows the replacement character there.
QString xmlText(const std::string &text)
{
    QString s = QString::fromStdString(text);
    for (QChar &c : s) {
        if (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            c = QChar::ReplacementCharacter;
    }
    return s;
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

    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    QXmlStreamWriter xml(&file);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeStartElement(QStringLiteral("testsuite"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("tessaline"));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(cases.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QStringLiteral("0"));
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
        xml.writeAttribute(QStringLiteral("name"),
                           QStringLiteral("call %1: %2").arg(r.dial).arg(xmlText(r.number)));
        if (r.talkMs)
            xml.writeAttribute(QStringLiteral("time"), seconds(*r.talkMs));
        else if (!r.answerMs)
            xml.writeAttribute(QStringLiteral("time"), seconds(0));
        if (countsAsFailed(r)) {
            // An answered call fails only for its missing audio, which the message says.
            const QString outcome
                = QString::fromLatin1(outcomeName(r.outcome))
                  + (r.outcome == CallOutcome::Answered ? QStringLiteral(", no audio") : QString());
            xml.writeStartElement(QStringLiteral("failure"));
            xml.writeAttribute(
                QStringLiteral("message"),
                r.reason.empty() ? outcome : outcome + QStringLiteral(": ") + xmlText(r.reason));
            xml.writeAttribute(QStringLiteral("type"), outcome);
            xml.writeCharacters(xmlText(c->details));
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    if (xml.hasError() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
