#include "status_label.h"

#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int kMargin = 2;

} // namespace

StatusLabel::StatusLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
    , text_(text)
{
    setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    text_.setTextFormat(Qt::PlainText);
    setAccessibleName(text);
    // A millisecond lets the steps that follow at once run first; several changes in a row
    // repaint once.
    repaint_.setSingleShot(true);
    repaint_.setInterval(1);
    connect(&repaint_, &QTimer::timeout, this, &StatusLabel::refresh);
}

void StatusLabel::setText(const QString &text)
{
    if (text == text_.text())
        return;
    text_.setText(text);
    if (!repaint_.isActive())
        repaint_.start();
}

// Telling an accessibility client of a new name looks its interface up, which costs more than
// the rest of a change: it is done once for the changes that came in the millisecond.
void StatusLabel::refresh()
{
    setAccessibleName(text_.text());
    update();
}

QSize StatusLabel::sizeHint() const
{
    return QSize(100, fontMetrics().height() + 2 * kMargin);
}

void StatusLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int top = (height() - fontMetrics().height()) / 2;
    painter.drawStaticText(kMargin, top, text_);
}

void StatusLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}
