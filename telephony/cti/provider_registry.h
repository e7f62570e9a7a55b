#pragma once

#include "service_provider.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The one place where providers are named: a table of the services a TESSALINE_CTI value can
// name, "SCHEME:REST". A new provider is one row: its scheme, how REST is read (text only,
// nothing opened), and how a provider is made from what was read (which may still refuse,
// as a secret file that cannot be read does).
class ProviderRegistry
{
public:
    // Makes one provider from a setting read once; null, and *error says why, when it cannot.
    using Maker = std::function<std::unique_ptr<ServiceProvider>(QString *error)>;

    struct Row
    {
        QString scheme;
        // Reads REST, the text after "SCHEME:"; a maker, or nothing and *error says why.
        std::function<std::optional<Maker>(const QString &rest, QString *error)> parse;
    };

    // A row from a provider's own reading of its setting and making of itself from it.
    template<typename Setting>
    static Row row(const char *scheme,
                   std::optional<Setting> (*parse)(const QString &rest, QString *error),
                   std::unique_ptr<ServiceProvider> (*make)(const Setting &setting, QString *error))
    {
        return {QLatin1String(scheme),
                [parse, make](const QString &rest, QString *error) -> std::optional<Maker> {
                    const std::optional<Setting> setting = parse(rest, error);
                    if (!setting)
                        return std::nullopt;
                    return [make, setting = *setting](QString *makeError) {
                        return make(setting, makeError);
                    };
                }};
    }

    static const std::vector<Row> &rows();

    // The provider that a TESSALINE_CTI value names, or null when the value is unknown or
    // malformed, or the provider cannot be made; *error then says why.
    static std::unique_ptr<ServiceProvider> fromSetting(const QString &setting, QString *error);
    // A factory for a setting that was checked once: it makes a provider per open, or none
    // when the setting was refused (*error says why).
    static ServiceProvider::Factory factoryFor(const QString &setting, QString *error);
};
