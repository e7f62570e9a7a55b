/*
 * Pins down which setting texts SettingGrammar accepts and what it makes of them: a host with a
 * port, a pattern over a whole text, and key=value lists. The functions are called directly with
 * literals, and the tests share no state. A refusal is nullopt, or false from matchesWhole;
 * keyValues also writes a reason that begins with the caller's label.
 */
#include "setting_grammar.h"

#include <gtest/gtest.h>

namespace {

using HostPort = std::optional<SettingGrammar::HostPort>;

TEST(SettingGrammar, HostPortIsAHostAndAPortInRange)
{
    EXPECT_EQ(SettingGrammar::hostPort("127.0.0.1:4444"), HostPort({"127.0.0.1", 4444}));
    // The brackets set an IPv6 host apart from its port and are dropped from the result;
    // hostPortText puts them back.
    EXPECT_EQ(SettingGrammar::hostPort("[::1]:4444"), HostPort({"::1", 4444}));
    EXPECT_EQ(SettingGrammar::hostPort("localhost:1"), HostPort({"localhost", 1}));
    EXPECT_EQ(SettingGrammar::hostPort("h:65535"), HostPort({"h", 65535}));
    for (const char *bad : {"",
                            "127.0.0.1",
                            "127.0.0.1:",
                            ":4444",
                            "host:0",
                            "host:65536",
                            "host:44x",
                            "ho st:1",
                            "::1:4444",
                            "host:4444:1",
                            "host:4444\n"})
        EXPECT_EQ(SettingGrammar::hostPort(bad), std::nullopt) << bad;
    EXPECT_EQ(SettingGrammar::hostPortText("::1", 4444), "[::1]:4444");
    EXPECT_EQ(SettingGrammar::hostPortText("h", 1), "h:1");
}

TEST(SettingGrammar, MatchesTheWholeTextOnly)
{
    EXPECT_TRUE(SettingGrammar::matchesWhole("[0-9]+", "10"));
    // In Perl-style patterns a plain $ also matches before a final newline, hence "10\n".
    for (const char *bad : {"10\n", "x10", "10x", ""})
        EXPECT_FALSE(SettingGrammar::matchesWhole("[0-9]+", bad)) << bad;
}

TEST(SettingGrammar, KeyValueListsRefuseWhatIsNotOneKeyEqualsOneValue)
{
    QString error;
    const auto items = SettingGrammar::keyValues("a=1,b=x=y", QLatin1Char(','), "sim", &error);
    ASSERT_TRUE(items);
    // Only the first '=' splits an item, so "b=x=y" gives key b and value x=y.
    EXPECT_EQ(*items, SettingGrammar::KeyValues({{"a", "1"}, {"b", "x=y"}}));
    const struct
    {
        const char *text;
        const char *why;
    } refused[] = {{"", "parameter '' needs key=value"},
                   {"a", "parameter 'a' needs key=value"},
                   {"a=", "parameter 'a=' needs key=value"},
                   {"=1", "parameter '=1' needs key=value"},
                   {"a=1,,b=2", "parameter '' needs key=value"},
                   {"a=1,", "parameter '' needs key=value"},
                   {"a=1,b=2,a=3", "parameter 'a' is given twice"}};
    for (const auto &c : refused) {
        // Cleared so that the previous case's message cannot pass for this one's.
        error.clear();
        EXPECT_EQ(SettingGrammar::keyValues(c.text, QLatin1Char(','), "sim", &error), std::nullopt)
            << c.text;
        EXPECT_EQ(error, QStringLiteral("sim ") + QLatin1String(c.why)) << c.text;
    }
}

} // namespace
