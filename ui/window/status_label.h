#pragma once

#include <QStaticText>
#include <QTimer>
#include <QWidget>

// The single text of the status line. Unlike a QStatusBar message, nothing else (a status tip,
// a hover) can clear it. It changes several times a second while cycling, on the path from
// one step of the cycle to the next, so a change costs little: the widget is opaque and keeps
// its size, so it repaints alone, and the repaint and its accessible name (a screen reader's
// news) wait a millisecond, so that steps of the cycle that follow at once (a line that answers
// at once, say) are not held up by them.
class StatusLabel : public QWidget
{
    Q_OBJECT

public:
    explicit StatusLabel(const QString &text, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return text_.text(); }

    QSize sizeHint() const override;

signals:
    // A click on it with the primary button.
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void refresh();

    QStaticText text_;
    QTimer repaint_;
};
