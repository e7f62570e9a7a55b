#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <string>
#include <vector>

// Dismisses the message boxes that the window opens, and records what each one said. Armed
// before the click or event that opens them; it watches for a modal box from the event loop,
// which keeps running inside the box's own exec().
class MessageCatcher
{
public:
    struct Seen
    {
        std::string title;
        std::string text;
        QMessageBox::Icon icon;
        int buttons;
        bool parentedToWindow;
    };

    explicit MessageCatcher(QWidget *window)
        : window_(window)
    {
        poll_.setInterval(5);
        QObject::connect(&poll_, &QTimer::timeout, [this] { Dismiss(); });
        poll_.start();
    }

    std::vector<Seen> seen;

private:
    void Dismiss()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        seen.push_back({box->windowTitle().toStdString(),
                        box->text().toStdString(),
                        box->icon(),
                        static_cast<int>(box->buttons().size()),
                        box->parentWidget() == window_});
        box->button(QMessageBox::Ok)->click();
    }

    QWidget *window_;
    QTimer poll_;
};
