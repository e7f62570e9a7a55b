/*
 * Turns environment settings into the objects the program starts with; for the metrics file, a
 * path given by the caller comes first. A refused service or a call log that will not open costs
 * one warning, flattened by oneLine().
 */
#include "environment_settings.h"
#include "cti_logging.h"
#include "provider_registry.h"

#include <QtGlobal>

ServiceProvider::Factory serviceFromEnvironment()
{
    QString refusal;
    auto service = ProviderRegistry::factoryFor(qEnvironmentVariable("TESSALINE_CTI"), &refusal);
    // Whatever factory came back is still returned after a refusal: the warning is the only sign
    // of it given here.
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

std::unique_ptr<MetricsFile> metricsFromSettings(const QString &path, const QString &instance)
{
    const QString file = path.isEmpty() ? qEnvironmentVariable("TESSALINE_METRICS") : path;
    if (file.isEmpty())
        return nullptr;
    // The scheme alone: the rest of a setting may name hosts and folders that are nobody's
    // business on a dashboard.
    const QString setting = qEnvironmentVariable("TESSALINE_CTI");
    // Text before the first colon: `abc:host` gives `abc`, a setting without a colon is taken
    // whole, and an unset one counts as `sim`.
    const QString service = setting.isEmpty() ? QStringLiteral("sim") : setting.section(':', 0, 0);
    return std::make_unique<MetricsFile>(
        file, MetricsExposition(instance.toStdString(), TESSALINE_VERSION, service.toStdString()));
}
