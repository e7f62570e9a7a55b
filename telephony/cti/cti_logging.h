#pragma once

#include <QLoggingCategory>

// Each request, response and event on a CTI service's wire, at debug level; off unless
// QT_LOGGING_RULES=tessaline.cti.debug=true. Secrets never reach it.
Q_DECLARE_LOGGING_CATEGORY(lcCti)
