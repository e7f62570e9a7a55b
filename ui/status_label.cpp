/*
 * Draws one line of plain text from a QStaticText, which keeps its layout between paints until
 * setText() changes it.
 */
#include "ui/status_label.h"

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
}

void StatusLabel::setText(const QString &text)
{
    if (text == text_.text())
        return;
    text_.setText(text);
    setAccessibleName(text);
    update();
}

QSize StatusLabel::sizeHint() const
{
    // The width ignores the text, so setText() needs no updateGeometry().
    return QSize(100, fontMetrics().height() + 2 * kMargin);
}

void StatusLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Centres the line: a height of 24 with a 16-pixel font gives 4.
    const int top = (height() - fontMetrics().height()) / 2;
    painter.drawStaticText(kMargin, top, text_);
}
