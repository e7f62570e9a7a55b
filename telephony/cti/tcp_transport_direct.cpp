// The control connection linked in: for the builds and the tests that have Qt Network anyway.
#include "tcp_transport.h"

std::unique_ptr<ControlTransport> makeControlTransport(ControlTransport::Events &events,
                                                       QString * /*error*/)
{
    return std::make_unique<TcpTransport>(events);
}
