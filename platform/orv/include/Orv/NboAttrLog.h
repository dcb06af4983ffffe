// The network-byte-order attribute log: how an entity living in one process is
// mirrored into another over a Unix-domain stream socket.
//
//   Ptr<Connection> a, b;
//   Connection::socketPair(a, b);                      // or connectUnix / Listener
//   auto sa = adapterIs<MySa>(entity.get(), kNotificationMask, 0, a->out(), nullptr);
//   b->demux()->budgetIs(Budget{});                    // what a's messages may make b hold
//   // host loop: poll(a->fd(), a->pollEvents()) ... then a->step(); likewise for b
//
// The library starts no thread: everything happens inside step(), called by
// the host's activity loop when the descriptor is ready (or at any time; the
// socket is non-blocking).
//
// The layers, each in its own header, each including only those below it:
//
// | Header                        | Holds                                                    |
// |-------------------------------|----------------------------------------------------------|
// | Orv/NboAttrLog/Sockets.h      | Connection, Listener                                     |
// | Orv/NboAttrLog/Record.h       | RecordSa: the adapter of any type, from its records      |
// | Orv/NboAttrLog/Demux.h        | Demux; adapterIs, adapterOf, adapterDel, adapterTypeIs   |
// | Orv/NboAttrLog/Adapter.h      | Entity::OrvNboAttrLogSa, its notifiee, StreamTypeRecord  |
// | Orv/NboAttrLog/FlowControl.h  | StreamedAttr, FlowOut                                    |
// | Orv/NboAttrLog/Streams.h      | Out, In and their byte helpers                           |
// | Orv/NboAttrLog/Wire.h         | limits, tokens, ids, MsgHeader, Budget, the exceptions   |
// | Orv/NboAttrLog/IdMap.h        | the id table of a connection                             |
#pragma once

#include "Orv/NboAttrLog/Adapter.h"
#include "Orv/NboAttrLog/Demux.h"
#include "Orv/NboAttrLog/FlowControl.h"
#include "Orv/NboAttrLog/IdMap.h"
#include "Orv/NboAttrLog/Record.h"
#include "Orv/NboAttrLog/Sockets.h"
#include "Orv/NboAttrLog/Streams.h"
#include "Orv/NboAttrLog/Wire.h"
