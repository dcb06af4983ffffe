// The control channel of korvo-server: server-wide settings and checks for a
// client of the control role (korvo-sim --processes), which only a process
// of the server's own user may take. Each message has the header
// (1, ATTR, 1, 0, 0, 0) of the server's messages (Protocol.h) and gets one
// reply (0x4b80):
//
// clang-format off
// | Message | Attr   | Payload                 | Reply                                                |
// |---------|--------|-------------------------|------------------------------------------------------|
// | standby | 0x4b20 | word32 mode (0 off, 1 on) | accepted, "standby on" or "standby off"            |
// | audit   | 0x4b21 | nothing                 | accepted when the server's own audit holds (empty    |
// |         |        |                         | text), refused with one "KIND\tWHERE\tWHAT" line a   |
// |         |        |                         | discrepancy, cut to a reply's room with "N more"     |
// | reflect | 0x4b22 | word32 count; count     | a status reply (0x4b81), the lines korvo-sim prints  |
// |         |        | strings, the words of a | for that line; refused with the runtime's or the     |
// |         |        | `reflect` line after it | line's error text, as korvo-sim gives it             |
// |         |        | (tools/sim/Reflective.h)|                                                      |
// | slice   | 0x4b23 | string slice            | accepted when the slice's config directory went with |
// | config  |        |                         | the requests held on it (a card removed with its     |
// | removed |        |                         | config); refused with why not (Server.h)             |
// | trace   | 0x4b24 | string a trace setting  | accepted "trace SETTING" once applied to the         |
// |         |        | (sim/TraceSetting.h)    | server's library; refused with why not               |
// clang-format on
//
//   Log::Out out;
//   KorvoServer::writeStandbyControl(out, false);
//   client.sendRaw(out.pending());  out.consumed(out.pending().size());
//   const KorvoServer::Reply r = client.reply();
//
// In the server: `if (isControlMessage(id)) return controlMessage(p, in, *this);`
// and, at a hello, controlHelloProblem(p.cred, geteuid()) refuses a control
// client of another user (a group member or root admitted to the socket).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tools/chassis/Chassis.h"
#include "tools/server/Protocol.h"

namespace KorvoServer {

struct PeerCred;
struct Peer;
class Server;

inline constexpr Orv::AttributeId kStandbyControlAttrId = 0x4b20;
inline constexpr Orv::AttributeId kAuditControlAttrId = 0x4b21;
inline constexpr Orv::AttributeId kReflectControlAttrId = 0x4b22;
inline constexpr Orv::AttributeId kSliceConfigDelControlAttrId = 0x4b23;
inline constexpr Orv::AttributeId kTraceControlAttrId = 0x4b24;
// The most words a reflect message carries (a reactor's instantiation takes a dozen).
inline constexpr std::size_t kMaxReflectWords = 64;

bool isControlMessage(Orv::AttributeId id) noexcept;

// Empty when a peer of these credentials may be a control client, else why not.
std::string controlHelloProblem(const PeerCred& c, uid_t self);

void writeStandbyControl(Log::Out& out, bool on);
void writeAuditControl(Log::Out& out);
void writeSliceConfigDelControl(Log::Out& out, const std::string& slice);
void writeTraceControl(Log::Out& out, const std::string& spec);
// The words of a `reflect` line after the command word; at most kMaxReflectWords.
void writeReflectControl(Log::Out& out, const std::vector<std::string>& words);

// Applies one control message of in (its header read) from p and writes its
// reply; raises ProtocolError for a peer that is no control client or a
// malformed message, before anything is applied.
void controlMessage(Peer& p, Log::In& in, Server& server);

// The discrepancy lines of an audit reply's text.
std::vector<std::string> auditLines(const std::string& replyText);

}  // namespace KorvoServer
