#pragma once

#include "csv_call_log.h"
#include "provider_registry.h"

#include <memory>

// The program's settings, all from TESSALINE_* environment variables and each read once at
// start-up. A refused value is said once on stderr; the program then runs as documented.

// TESSALINE_CTI: the CTI service the control reaches. Refused, it yields no service, and
// opening it fails with the usual message.
ServiceProvider::Factory serviceFromEnvironment();

// TESSALINE_CALL_LOG: the call log, or null when none is asked for or it cannot be written.
std::unique_ptr<CsvCallLog> callLogFromEnvironment();
