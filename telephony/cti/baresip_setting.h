#pragma once

#include <QString>

#include <optional>

// What "baresip:HOST:PORT;key=value;..." asks for. Reading the setting opens nothing; the dumps
// folder is looked at when a provider is made from it.
struct BaresipSetting
{
    QString host;
    quint16 port = 0;
    // The folder baresip's sndfile module writes each call's audio to (its snd_path): read
    // here, so baresip must run on this machine. Empty: the far end's voice is not looked at.
    QString dumps;
    // Whether each answered call sends the voice probe, from files written into `dumps`.
    bool probe = false;

    // The setting a TESSALINE_CTI value's text after "baresip:" gives; nullopt, and *error
    // says why, when it is malformed.
    static std::optional<BaresipSetting> parse(const QString &text, QString *error);
    // Why `dumps` cannot be used, now: nullopt when it is a folder we may read and write.
    std::optional<QString> dumpsRefusal() const;
};
