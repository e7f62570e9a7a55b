/*
 * Finds the table row for a setting's scheme, lets that row read the rest of the text, then runs
 * the maker it returns. The factory repeats this whole path for each provider it makes.
 */
#include "provider_registry.h"
#include "ami_service.h"
#include "baresip_service.h"
#include "simulated_service.h"

#include <algorithm>

const std::vector<ProviderRegistry::Row> &ProviderRegistry::rows()
{
    static const std::vector<Row> table = {
        row("sim", &SimulatedService::parseParameters, &SimulatedService::make),
        row("baresip", &BaresipSetting::parse, &BaresipService::make),
        row("ami", &AmiSetting::parse, &AmiService::make),
    };
    return table;
}

std::unique_ptr<ServiceProvider> ProviderRegistry::fromSetting(const QString &setting,
                                                               QString *error)
{
    // Unset or empty: the simulated line with its defaults.
    const QString value = setting.isEmpty() ? QStringLiteral("sim") : setting;
    // Just the first colon splits, so "baresip:host:4444" leaves "host:4444" as the rest. Without
    // a colon, left(-1) keeps the whole text as the scheme.
    const qsizetype colon = value.indexOf(QLatin1Char(':'));
    const QString scheme = value.left(colon);
    const QString rest = colon < 0 ? QString() : value.mid(colon + 1);
    if (scheme.isEmpty()) {
        *error = QStringLiteral("no service named before ':'");
        return nullptr;
    }
    const auto row = std::find_if(
        rows().cbegin(), rows().cend(), [&](const Row &r) { return r.scheme == scheme; });
    if (row == rows().cend()) {
        *error = QStringLiteral("unknown CTI service '%1'").arg(scheme);
        return nullptr;
    }
    // Either step may refuse, and each is handed the same error to fill in.
    const std::optional<Maker> maker = row->parse(rest, error);
    return maker ? (*maker)(error) : nullptr;
}

ServiceProvider::Factory ProviderRegistry::factoryFor(const QString &setting, QString *error)
{
    // Checked once here, so a refused setting is reported once, before anything opens.
    if (!fromSetting(setting, error))
        return [] {
            return std::unique_ptr<ServiceProvider>();
        };
    // The text is captured by value because the factory outlives this call. The provider built for
    // the check above was discarded.
    return [setting] {
        QString ignored;
        return fromSetting(setting, &ignored);
    };
}
