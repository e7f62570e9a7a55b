#pragma once

#include "call_record.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>

// One column of what a finished call did, as the call log, the headless call line, the JUnit
// report and the calls view show it. Each of them reads the table all() gives, in its order: a
// new column is one row there.
struct CallColumn
{
    // Where a column is written, besides the calls view, which shows every one.
    enum Shown : unsigned {
        InCallLog = 1,
        InCallLine = 2,
        Everywhere = InCallLog | InCallLine,
    };

    const char *name;
    // The column's plain value for a call, as text (UTF-8 as the record holds it), empty when
    // the call has none. Each place writes it its own way: a CSV cell, a quoted value, XML.
    std::string (*value)(const CallRecord &record);
    // The service's or the person's own words, which may hold anything, rather than a figure or
    // a word of the program's.
    bool words;
    unsigned shown;

    bool shownIn(Shown place) const { return (shown & place) != 0; }

    static std::span<const CallColumn> all();
    // The column of that name, which is in the table.
    static const CallColumn &named(std::string_view name);

    // The columns shown in `place`, in order, each as `text` writes it, `separator` between.
    template<typename Text>
    static std::string join(Shown place, char separator, Text &&text)
    {
        std::string joined;
        bool first = true;
        for (const CallColumn &column : all()) {
            if (!column.shownIn(place))
                continue;
            if (!std::exchange(first, false))
                joined += separator;
            joined += text(column);
        }
        return joined;
    }
};
