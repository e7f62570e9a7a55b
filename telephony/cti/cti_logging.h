#pragma once

#include <QLoggingCategory>

// Each request, response and event on a CTI service's wire, at debug level; off unless
// QT_LOGGING_RULES=tessaline.cti.debug=true. Secrets never reach it.
Q_DECLARE_LOGGING_CATEGORY(lcCti)

// A text for a message on stderr, on one line whatever it holds: control characters, line
// and paragraph separators and invisible format marks are written as \n, \r, \t or \xHH /
// \u{HHHH}, so that a setting, a path or a peer's words can neither break the line nor
// hide part of it.
QString oneLine(const QString &text);
