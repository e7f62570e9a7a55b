/*
 * Runs oneLine() over a table of texts: line breaks, control characters and invisible Unicode
 * marks must come out as visible escapes, while quotes, accented letters and backslashes pass
 * unchanged.
 */
#include "cti_logging.h"

#include <gtest/gtest.h>

namespace {

TEST(OneLine, EscapesWhatCouldBreakOrHideTheLine)
{
    const struct
    {
        QString text;
        QString shown;
    } cases[] = {
        {QStringLiteral("plain 'text', ünïcode \\ and all"),
         QStringLiteral("plain 'text', ünïcode \\ and all")},
        {QStringLiteral("a\nb\r\tc"), QStringLiteral("a\\nb\\r\\tc")},
        {QStringLiteral("\x1b[31mred\x7f"), QStringLiteral("\\x1b[31mred\\x7f")},
        {QString(QChar(0)) + QStringLiteral("x\u0085"), QStringLiteral("\\x00x\\x85")},
        {QStringLiteral("line\u2028para\u2029"), QStringLiteral("line\\u{2028}para\\u{2029}")},
        {QStringLiteral("abc\u202edef"), QStringLiteral("abc\\u{202e}def")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(oneLine(c.text), c.shown) << c.text.toStdString();
}

} // namespace
