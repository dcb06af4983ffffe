// The korvo-server's own messages: what a client says about itself when it
// connects, the request agent's requests, and the server's replies. They ride
// the attribute log (Orv/NboAttrLog.h) as messages of the runtime (entity id
// 1) under attribute ids the runtime does not use; every other frame of a
// connection belongs to the attribute log's own streaming.
//
//   Orv::NboAttrLog::Out out;
//   KorvoServer::writeHello(out, {KorvoServer::Role::slicePublisher, "Linecard3"});
//   ...
//   in.frameIs(body);  const auto h = in.header();
//   if (KorvoServer::isServerMessage(h)) KorvoServer::readHello(in);  // raises ProtocolError
//
// Every message has the header (1, ATTR, 1, 0, 0, 0) and one reply follows
// each client message, in order:
//
// clang-format off
// | Message        | Attr   | From   | Payload (between begin and end)                             |
// |----------------|--------|--------|-------------------------------------------------------------|
// | hello          | 0x4b00 | client | word32 version (3); word32 role; string name;               |
// |                |        |        | word32 ports; word32 counters; that many strings, the       |
// |                |        |        | counters' names (version 2: no names, the first counters    |
// |                |        |        | of kCounterNames)                                           |
// | request        | 0x4b01 | client | string interface id; word32 action (0 false, 1 true,        |
// |                |        |        | 2 withdrawn)                                                |
// | status request | 0x4b02 | client | nothing                                                     |
// | slice status   | 0x4b03 | client | string interface id; word32 link (0 down, 1 up, 2 the       |
// |                |        |        | status removed, 3 a status added with its link down)        |
// | slice counter  | 0x4b07 | client | string interface id; string counter name; word32 action     |
// |                |        |        | (0 the counter removed, 1 added)                            |
// | view request   | 0x4b04 | client | string after (an interface id, or empty for the first page) |
// | mount          | 0x4b05 | client | string path; word32 mode (0 read-only, 1 read-write)        |
// | sync           | 0x4b06 | client | nothing: replied once every earlier message was applied     |
// | session ...    | 0x4b10 | both   | 0x4b10 to 0x4b1f: a configuration session's begin, commit   |
// |                | ..4b1f |        | (open, writes, close), database and audit; their payloads   |
// |                |        |        | in tools/server/SessionProtocol.h                           |
// | control        | 0x4b20 | client | 0x4b20 to 0x4b2f: a control client's server-wide settings   |
// |                | ..4b2f |        | and checks, tools/server/Control.h                          |
// | reply          | 0x4b80 | server | word32 code (0 accepted, 1 refused, 2 refused and closing); |
// |                |        |        | string text                                                 |
// | status reply   | 0x4b81 | server | strings, one line of the server's view each                 |
// | view reply     | 0x4b82 | server | word32 more (0 last page, 1 more after the last row); rows: |
// |                |        |        | string interface id; string slice; word32 link (0 down,     |
// |                |        |        | 1 up, 2 no status); word32 speed (Mbit/s, 0 auto);          |
// |                |        |        | word32 admin (0 disabled, 1 enabled, 2 no config);          |
// |                |        |        | word32 requestor count; min(count, kMaxViewRequestors)      |
// |                |        |        | strings, the requestors holding the config                  |
// | mount reply    | 0x4b83 | server | string path; word64 the mounted directory's entity id       |
// | mount synced   | 0x4b84 | server | string path: its full state went out before this message    |
// clang-format on
//
// Roles: 1 slice publisher (name: the slice, "1", "2" or "Linecard3" to
// "Linecard999"), 2 reader (name: any label, may be empty), 3 request agent
// (name: the requestor, never "Korvo", the database's own), 4 control (name:
// any label; only a process of the server's own user, which may then send
// the control messages 0x4b20 to 0x4b2f of tools/server/Control.h), 5 session (a
// configuration-session process; name: any label). Names are at most
// kMaxName bytes of letters, digits, '_', '-' and '.'. The hello comes first
// and once; a request comes only from a request agent, under its own name.
//
// A slice publisher's hello says the card's size: ports 0 to kMaxPorts
// (interfaces EthernetS/1 to EthernetS/ports of its slot S) and 0 to
// kMaxCounters distinct counters a port, by name (counterNameProblem); the
// server creates them on its arrival. A hello of version 2 names no
// counters: its count takes the first names of kCounterNames. Every other role sends 0 and 0. A
// slice status comes only from a slice publisher and names an interface of its own slice (a
// publisher that mounts its statuses writes their values there instead; the message stays for
// clients that mount nothing).
//
// Mounts. A mount names a directory of the server (mountPathText): the
// system-wide "all/status", "all/config" and "all/counters", or a slice's
// "slice/NAME/status", "slice/NAME/config" and "slice/NAME/counters". Its
// reply (the mount reply when accepted) is followed by the directory's full
// state on the attribute log (Orv/NboAttrLog/Record.h), the directory
// announced under the reply's entity id, then by a mount synced message, and
// then by every change. Who may mount what:
//   - a reader: the system-wide directories, read-only;
//   - a slice publisher: its own slice's directories only; status and
//     counters read-write (the values of the entries its hello made), config
//     read-only (the server hands the slice its config);
//   - a request agent: the system-wide directories read-only, and any
//     slice's config read-write, to write intfConfigRequest entries (and
//     their removals) under its own requestor name only; they are held by
//     its connection like its requests.
// Nobody writes the system-wide directories (only the agent inside the
// server). A mount that breaks these rules, of an unknown path, or a frame
// that writes anything else closes the connection; a mount of a directory
// the server does not hold (a slice never seen) is refused and the
// connection stays.
//
// The view is the system-wide state, one row per interface that has a status
// or a config there, in interface order. A view reply holds at most
// kMaxViewRows rows and kMaxStatusBytes bytes; a reader asks for the next page
// after the last interface it got until a reply says no more.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Orv/NboAttrLog.h"

namespace KorvoServer {

namespace Log = Orv::NboAttrLog;

inline constexpr std::uint32_t kProtocolVersion = 3;
// The oldest hello the server still takes (counters by count only).
inline constexpr std::uint32_t kOldestProtocolVersion = 2;
inline constexpr Orv::AttributeId kHelloAttrId = 0x4b00;
inline constexpr Orv::AttributeId kRequestAttrId = 0x4b01;
inline constexpr Orv::AttributeId kStatusAttrId = 0x4b02;
inline constexpr Orv::AttributeId kSliceStatusAttrId = 0x4b03;
inline constexpr Orv::AttributeId kViewAttrId = 0x4b04;
inline constexpr Orv::AttributeId kMountAttrId = 0x4b05;
inline constexpr Orv::AttributeId kSyncAttrId = 0x4b06;
inline constexpr Orv::AttributeId kSliceCounterAttrId = 0x4b07;
inline constexpr Orv::AttributeId kReplyAttrId = 0x4b80;
inline constexpr Orv::AttributeId kStatusReplyAttrId = 0x4b81;
inline constexpr Orv::AttributeId kViewReplyAttrId = 0x4b82;
inline constexpr Orv::AttributeId kMountReplyAttrId = 0x4b83;
inline constexpr Orv::AttributeId kMountSyncedAttrId = 0x4b84;
// The longest mount path text.
inline constexpr std::size_t kMaxMountPath = 128;
// The control messages' ids (tools/server/Control.h).
inline constexpr Orv::AttributeId kFirstControlAttrId = 0x4b20;
inline constexpr Orv::AttributeId kLastControlAttrId = 0x4b2f;
// The configuration session's messages (tools/server/SessionProtocol.h).
inline constexpr Orv::AttributeId kFirstSessionAttrId = 0x4b10;
inline constexpr Orv::AttributeId kLastSessionAttrId = 0x4b1f;

inline constexpr std::size_t kMaxName = 64;
// The longest interface id text a request may carry.
inline constexpr std::size_t kMaxIntfText = 64;
// A status reply stops short of this many bytes of lines (a frame's room).
inline constexpr std::size_t kMaxStatusBytes = Log::kMaxFrame - 1024;
// A card's size in a publisher's hello.
inline constexpr std::uint32_t kMaxPorts = 1024;
inline constexpr std::uint32_t kMaxCounters = 8;
// The counters of a port, in the order a hello's count takes them
// (the names korvo-slice --counters C gives its ports).
extern const char* const kCounterNames[kMaxCounters];
// A view reply's bounds.
inline constexpr std::size_t kMaxViewRows = 1024;
inline constexpr std::size_t kMaxViewRequestors = 32;

enum class Role : std::uint32_t {
  none = 0,
  slicePublisher = 1,
  reader = 2,
  requestAgent = 3,
  control = 4,
  session = 5
};
const char* roleName(Role r) noexcept;

enum class ReplyCode : std::uint32_t { accepted = 0, refused = 1, closing = 2 };

enum class RequestAction : std::uint32_t { no = 0, yes = 1, withdrawn = 2 };

struct Hello {
  Role role = Role::none;
  std::string name;
  std::uint32_t ports = 0;     // a slice publisher's card size
  std::uint32_t counters = 0;  // counters per port
  // Their names; empty: the first `counters` of kCounterNames (what a read
  // hello holds is always named).
  std::vector<std::string> counterNames = {};
};
// A publisher's counter names: its own, or the first of kCounterNames.
std::vector<std::string> helloCounters(const Hello& h);
// What a slice status changes: the link of a status, or the status itself.
enum class StatusPresence : std::uint32_t { keep = 0, removed = 1, added = 2 };
struct SliceStatus {
  std::string intf;
  bool linkUp = false;
  StatusPresence presence = StatusPresence::keep;  // added: a status with its link down
};
// A counter of a port added to its slice, or removed; like a slice status,
// only from a slice publisher, of its own slice.
struct SliceCounter {
  std::string intf;
  std::string counter;
  bool added = true;
};
enum class Link : std::uint32_t { down = 0, up = 1, none = 2 };
enum class Admin : std::uint32_t { disabled = 0, enabled = 1, none = 2 };
// One interface of the system-wide view.
struct ViewRow {
  std::string intf;
  std::string slice;
  Link link = Link::none;
  std::uint32_t speed = 0;
  Admin admin = Admin::none;
  std::uint32_t requestorCount = 0;     // may exceed requestors.size()
  std::vector<std::string> requestors;  // at most kMaxViewRequestors
  friend bool operator==(const ViewRow&, const ViewRow&) = default;
};
struct ViewPage {
  std::vector<ViewRow> rows;
  bool more = false;
};
struct Request {
  std::string intf;  // as sent; the server parses it
  RequestAction action = RequestAction::no;
};
struct Reply {
  ReplyCode code = ReplyCode::accepted;
  std::string text;
};
// A directory a client mounts.
enum class MountDir : std::uint32_t { status = 0, config = 1, counters = 2 };
struct MountPath {
  MountDir dir = MountDir::status;
  std::string slice;  // empty: the system-wide directory
  friend bool operator==(const MountPath&, const MountPath&) = default;
};
struct Mount {
  MountPath path;
  bool writable = false;
};
struct MountReply {
  std::string path;
  std::uint64_t entityId = 0;
};

// A message that breaks these rules: its text says what broke.
class ProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a header names one of the server's messages (entity id 1, an id above).
bool isServerMessage(const Log::MsgHeader& h) noexcept;

// Empty when name is a slice name a publisher may use, else why not.
std::string sliceNameProblem(std::string_view name);
// Empty when name is a requestor name a request agent may use, else why not.
std::string requestorNameProblem(std::string_view name);
// Empty when name may label a reader, else why not.
std::string readerNameProblem(std::string_view name);
// Empty when name may name a counter of a port (letters, digits, '_', '-', '.'), else why not.
std::string counterNameProblem(std::string_view name);
// A slice's slot: 1 and 2 for the supervisors, N for LinecardN (a good name).
std::uint32_t sliceSlot(std::string_view slice);
// The interface of a slice's port: "EthernetS/P".
std::string portIntf(std::string_view slice, std::uint32_t port);
// The prefix of the server's counter segments (Sablo/CounterSegment.h): its
// socket path made absolute, symbolic links resolved, so that every process
// that names the socket finds the same segments.
std::string segmentPrefix(const std::string& socketPath);

// "all/status", "slice/Linecard3/config", ...
std::string mountPathText(const MountPath& p);
// The path of a text, or a ProtocolError naming what is wrong with it.
MountPath parseMountPath(std::string_view text);
// The pieces of a message, for the messages of other headers
// (SessionProtocol.h): the header of a server message; the check of a
// frame's header and begin token, and of its end.
Log::MsgHeader messageHeader(Orv::AttributeId id);
void readMessageBegin(Log::In& in, Orv::AttributeId id, const char* what);
void readMessageEnd(Log::In& in, const char* what);
// Empty when intf is an interface id in its own written form, else why not.
std::string intfTextProblem(std::string_view intf);

// Writers: one whole message each (Out raises BufferFullException without room).
void writeHello(Log::Out& out, const Hello& h);
void writeRequest(Log::Out& out, const Request& r);
void writeStatusRequest(Log::Out& out);
void writeSliceStatus(Log::Out& out, const SliceStatus& s);
void writeSliceCounter(Log::Out& out, const SliceCounter& c);
void writeViewRequest(Log::Out& out, const std::string& after);
void writeMount(Log::Out& out, const Mount& m);
void writeSync(Log::Out& out);
void writeMountReply(Log::Out& out, const MountReply& r);
void writeMountSynced(Log::Out& out, const std::string& path);
void writeReply(Log::Out& out, const Reply& r);
// As many lines as fit kMaxStatusBytes; the last says how many were left out.
void writeStatusReply(Log::Out& out, const std::vector<std::string>& lines);
// Rows from the first, as many as fit the bounds; returns how many were written.
std::size_t writeViewReply(Log::Out& out, const std::vector<ViewRow>& rows, bool moreAfter);

// Readers of the current frame of in, its header already read and checked
// with isServerMessage: each checks the header's other fields, every item
// and the end of the frame, and raises ProtocolError (or the log's own
// FormatException for a malformed item) naming what broke. A hello's name
// is checked against its role.
Hello readHello(Log::In& in);
Request readRequest(Log::In& in);
void readStatusRequest(Log::In& in);
SliceStatus readSliceStatus(Log::In& in);
SliceCounter readSliceCounter(Log::In& in);
std::string readViewRequest(Log::In& in);
Mount readMount(Log::In& in);
void readSync(Log::In& in);
MountReply readMountReply(Log::In& in);
std::string readMountSynced(Log::In& in);
Reply readReply(Log::In& in);
std::vector<std::string> readStatusReply(Log::In& in);
// Checks every row (names, codes, counts, the bounds) and that the rows
// come in strictly rising interface order, after `after`.
ViewPage readViewReply(Log::In& in, const std::string& after);

}  // namespace KorvoServer
