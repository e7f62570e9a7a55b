#pragma once

#include <QtGlobal>

#include <string>

// A headless run's live status line: one line on standard error, rewritten in place, when that
// is a terminal (and TERM is not dumb). Whatever else goes to the terminal goes around it: the
// line is wiped first and drawn again after, for the run's own output (around()) and for Qt's
// messages, the service's among them, which pass through here while it lives. Plain carriage
// returns and spaces, no escape sequences, so any terminal shows it alike. One at a time.
class TerminalStatus
{
public:
    TerminalStatus();
    ~TerminalStatus();
    TerminalStatus(const TerminalStatus &) = delete;
    TerminalStatus &operator=(const TerminalStatus &) = delete;

    bool active() const { return active_; }

    void show(const std::string &text);
    // Runs `print` with the line wiped, then draws it again.
    template<typename Print>
    void around(Print &&print)
    {
        wipe();
        print();
        draw();
    }
    // Wipes the line for good: the end of the run.
    void finish();

private:
    static void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &text);
    void wipe();
    void draw();

    bool active_ = false;
    bool finished_ = false;
    std::string text_;
    std::size_t drawnColumns_ = 0;
    QtMessageHandler previous_ = nullptr;
};
