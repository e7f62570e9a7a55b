// The control connection as a module of its own, loaded when a provider first connects (see
// ui/control_transport_loader.cpp): Qt Network and what it brings (Kerberos, libproxy) then load
// only for a run that needs them.
#include "tcp_transport.h"

extern "C" Q_DECL_EXPORT ControlTransport *
tessaline_make_control_transport(ControlTransport::Events *events)
{
    return new TcpTransport(*events);
}
