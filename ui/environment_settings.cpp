#include "environment_settings.h"
#include "cti_logging.h"
#include "provider_registry.h"

#include <QtGlobal>

ServiceProvider::Factory serviceFromEnvironment()
{
    QString refusal;
    auto service = ProviderRegistry::factoryFor(qEnvironmentVariable("TESSALINE_CTI"), &refusal);
    if (!refusal.isEmpty())
        qWarning("tessaline: TESSALINE_CTI refused: %s", qPrintable(oneLine(refusal)));
    return service;
}

std::unique_ptr<CsvCallLog> callLogFromEnvironment()
{
    const QString path = qEnvironmentVariable("TESSALINE_CALL_LOG");
    if (path.isEmpty())
        return nullptr;
    auto log = std::make_unique<CsvCallLog>();
    QString error;
    if (log->open(path, &error))
        return log;
    qWarning("tessaline: cannot append to the call log %s (%s); running without it",
             qPrintable(oneLine(path)),
             qPrintable(oneLine(error)));
    return nullptr;
}
