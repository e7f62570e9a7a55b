/*
 * Builds the provider a setting names: the text before the first colon picks the kind, and that
 * kind's own parser reads the rest. A refusal at any step returns null. The factory keeps the
 * text, not a provider, and goes through the same steps at each call.
 */
#include "telephony/cti/service_provider.h"
#include "telephony/cti/ami_service.h"
#include "telephony/cti/baresip_service.h"
#include "telephony/cti/simulated_service.h"

std::unique_ptr<ServiceProvider> ServiceProvider::fromSetting(const QString &setting,
                                                              QString *error)
{
    const qsizetype colon = setting.indexOf(QLatin1Char(':'));
    const QString kind = setting.left(colon);
    const QString rest = colon < 0 ? QString() : setting.mid(colon + 1);

    if (kind.isEmpty() || kind == QLatin1String("sim")) {
        // An empty setting means the simulated line, but ":x" has a colon with nothing before it
        // and is refused.
        if (kind.isEmpty() && colon >= 0) {
            *error = QStringLiteral("no service named before ':'");
            return nullptr;
        }
        if (const auto parameters = SimulatedService::parseParameters(rest, error))
            return std::make_unique<SimulatedService>(*parameters);
        return nullptr;
    }
    if (kind == QLatin1String("baresip")) {
        if (const auto address = BaresipService::parseAddress(rest))
            return std::make_unique<BaresipService>(address->first, address->second);
        *error = QStringLiteral("baresip needs HOST:PORT, not '%1'").arg(rest);
        return nullptr;
    }
    if (kind == QLatin1String("ami")) {
        const auto options = AmiService::parseSetting(rest, error);
        if (!options)
            return nullptr;
        // The secret is asked for after the options parse, and again each time the factory runs.
        if (const auto secret = AmiService::readSecret(options->secretFile, error))
            return std::make_unique<AmiService>(*options, *secret);
        return nullptr;
    }
    *error = QStringLiteral("unknown CTI service '%1'").arg(kind);
    return nullptr;
}

ServiceProvider::Factory ServiceProvider::factoryFor(const QString &setting, QString *error)
{
    // Checked once here, so a refused setting is reported once, before anything opens.
    if (!fromSetting(setting, error))
        return [] {
            // A refused setting still yields a callable factory, so callers test the provider for
            // null, not the factory.
            return std::unique_ptr<ServiceProvider>();
        };
    return [setting] {
        QString ignored;
        return fromSetting(setting, &ignored);
    };
}
