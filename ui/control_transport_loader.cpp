// The control connection from its module (telephony/cti/tcp_transport_module.cpp), loaded the
// first time a provider connects: beside the program in a build tree, in ../lib/tessaline once
// installed. Loading it before the window shows cost 1.5 ms of a 21 ms start-up, for runs on
// the simulator too.
#include "control_transport.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace {

using Maker = ControlTransport *(*)(ControlTransport::Events *);

Maker loadMaker(QString *error)
{
    const QDir here(QCoreApplication::applicationDirPath());
    QString reasons;
    for (const QString &path : {here.filePath(QStringLiteral("tessaline-tcp")),
                                here.filePath(QStringLiteral("../lib/tessaline/tessaline-tcp"))}) {
        QLibrary module(path);
        if (const auto maker
            = reinterpret_cast<Maker>(module.resolve("tessaline_make_control_transport")))
            return maker;
        reasons = module.errorString();
    }
    *error = QStringLiteral("cannot load the network module: %1").arg(reasons);
    return nullptr;
}

} // namespace

std::unique_ptr<ControlTransport> makeControlTransport(ControlTransport::Events &events,
                                                       QString *error)
{
    // Once: a module loaded stays loaded, and one that failed to load will not load later.
    static QString loadError;
    static const Maker maker = loadMaker(&loadError);
    if (!maker) {
        *error = loadError;
        return nullptr;
    }
    return std::unique_ptr<ControlTransport>(maker(&events));
}
