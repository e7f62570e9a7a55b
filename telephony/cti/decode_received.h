#pragma once

#include "control_socket.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string_view>

// Feeds the bytes a control connection received to the decoder of its protocol (AmiDecoder,
// NetstringDecoder: feed() and next(Item *), whose Result has NeedMore and Error), and hands
// `take` each other result with what came with it, in order, until the decoder needs more bytes
// or the connection is lost: once the service is lost, what it sent before going is no longer
// news. Data the decoder cannot read gives the connection up, for `malformed`.
template<typename Item, typename Decoder, typename Take>
void decodeReceived(ControlSocket &socket,
                    Decoder &decoder,
                    const QByteArray &bytes,
                    const QString &malformed,
                    Take &&take)
{
    decoder.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    Item item;
    while (!socket.wasLost()) {
        const typename Decoder::Result result = decoder.next(&item);
        if (result == Decoder::Result::NeedMore)
            return;
        if (result == Decoder::Result::Error) {
            socket.giveUp(malformed);
            return;
        }
        take(result, item);
    }
}
