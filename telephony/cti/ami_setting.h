#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What "ami:USER@HOST:PORT;key=value;..." asks for, and the secret file it names. Reading the
// setting opens nothing; the secret is read apart, each time a provider is made.
struct AmiSetting
{
    QString user;
    QString host;
    quint16 port = 0;
    // The Originate channel, with NUMBER standing for the number: Local/NUMBER@CONTEXT by
    // default, or any template such as PJSIP/NUMBER.
    QString channel;
    // What the answered call does: the Wait application for holdSeconds (0: twice the call
    // duration, at least the service's least hold), or, when holdContext is set, the dialplan
    // from holdExten@holdContext, priority 1.
    int holdSeconds = 0;
    QString holdExten;
    QString holdContext;
    // How long the call may ring before Asterisk gives up on it.
    int ringSeconds = 60;
    // Whether the answered call is held on a probe tone (Milliwatt's 1004 Hz) for the far end
    // to send back, instead of the Wait application; holdSeconds still bounds it.
    bool probe = false;
    QString secretFile;

    // What stands for the number in `channel`.
    inline static const QString kNumber = QStringLiteral("NUMBER");

    // The setting a TESSALINE_CTI value's text after "ami:" gives; nullopt, and *error says
    // why, when it is malformed.
    static std::optional<AmiSetting> parse(const QString &text, QString *error);
    // The secret in `path`: one line, in a regular file that neither group nor others may
    // access. nullopt, and *error says why (never what the file holds), when refused.
    static std::optional<QByteArray> readSecret(const QString &path, QString *error);
};
