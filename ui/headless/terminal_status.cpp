#include "terminal_status.h"
#include "console.h"
#include "stream_writer.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdio>

namespace {

TerminalStatus *current = nullptr;

// Columns of UTF-8 text with no wide characters: its code points.
std::size_t columns(const std::string &text)
{
    std::size_t n = 0;
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

} // namespace

TerminalStatus::TerminalStatus()
    : active_(isTerminal(descriptorOf(stderr)) && qgetenv("TERM") != "dumb")
{
    if (!active_)
        return;
    current = this;
    previous_ = qInstallMessageHandler(&TerminalStatus::onMessage);
}

TerminalStatus::~TerminalStatus()
{
    finish();
}

void TerminalStatus::show(const std::string &text)
{
    text_ = text;
    draw();
}

void TerminalStatus::finish()
{
    if (!active_ || finished_)
        return;
    wipe();
    finished_ = true;
    qInstallMessageHandler(previous_);
    current = nullptr;
}

void TerminalStatus::onMessage(QtMsgType type,
                               const QMessageLogContext &context,
                               const QString &text)
{
    TerminalStatus *status = current;
    status->wipe();
    // Qt answers its own handler when none was installed before: there is always one.
    status->previous_(type, context, text);
    status->draw();
}

// Spaces over what was drawn, and back to the start of the line: what comes next starts there.
void TerminalStatus::wipe()
{
    if (!active_ || finished_ || drawnColumns_ == 0)
        return;
    std::string blank(drawnColumns_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    StreamWriter::standardError().write(blank, true);
    drawnColumns_ = 0;
}

// The text over the line, padded over a longer one before it; written at once, so that the
// terminal shows no half line.
void TerminalStatus::draw()
{
    if (!active_ || finished_ || text_.empty())
        return;
    const std::size_t wide = columns(text_);
    std::string line(1, '\r');
    line += text_;
    if (wide < drawnColumns_)
        line.append(drawnColumns_ - wide, ' ');
    StreamWriter::standardError().write(line, true);
    drawnColumns_ = std::max(wide, drawnColumns_);
}
