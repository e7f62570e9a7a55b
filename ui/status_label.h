#pragma once

#include <QStaticText>
#include <QWidget>

// The single text of the status line. Unlike a QStatusBar message, nothing else (a status tip,
// a hover) can clear it. It changes several times a second while cycling, on the path from
// one step of the cycle to the next, so a change repaints this widget alone: it is opaque,
// keeps its size, and lays its text out once per change.
class StatusLabel : public QWidget
{
    Q_OBJECT

public:
    explicit StatusLabel(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return text_.text(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStaticText text_;
};
