#pragma once

#include "csv_call_log.h"
#include "metrics_file.h"
#include "provider_registry.h"

#include <memory>

// The program's settings, all from TESSALINE_* environment variables and each read once at
// start-up. A refused value is said once on stderr; the program then runs as documented.

// TESSALINE_CTI: the CTI service the control reaches. Refused, it yields no service, and
// opening it fails with the usual message.
ServiceProvider::Factory serviceFromEnvironment();

// TESSALINE_CALL_LOG: the call log, or null when none is asked for or it cannot be written.
std::unique_ptr<CsvCallLog> callLogFromEnvironment();

// The metrics file: `path` (--metrics), else TESSALINE_METRICS; null when neither names one.
// `instance` is the run's name, empty for none. Its info series names the kind of service that
// TESSALINE_CTI chooses.
std::unique_ptr<MetricsFile> metricsFromSettings(const QString &path, const QString &instance);
