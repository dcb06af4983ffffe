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
// | hello          | 0x4b00 | client | word32 version (1); word32 role; string name                |
// | request        | 0x4b01 | client | string interface id; word32 action (0 false, 1 true,        |
// |                |        |        | 2 withdrawn)                                                |
// | status request | 0x4b02 | client | nothing                                                     |
// | reply          | 0x4b80 | server | word32 code (0 accepted, 1 refused, 2 refused and closing); |
// |                |        |        | string text                                                 |
// | status reply   | 0x4b81 | server | strings, one line of the server's view each                 |
// clang-format on
//
// Roles: 1 slice publisher (name: the slice, "1", "2" or "Linecard3" to
// "Linecard999"), 2 reader (name: any label, may be empty), 3 request agent
// (name: the requestor, never "Korvo", the database's own). Names are at most
// kMaxName bytes of letters, digits, '_', '-' and '.'. The hello comes first
// and once; a request comes only from a request agent, under its own name.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Orv/NboAttrLog.h"

namespace KorvoServer {

namespace Log = Orv::NboAttrLog;

inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr Orv::AttributeId kHelloAttrId = 0x4b00;
inline constexpr Orv::AttributeId kRequestAttrId = 0x4b01;
inline constexpr Orv::AttributeId kStatusAttrId = 0x4b02;
inline constexpr Orv::AttributeId kReplyAttrId = 0x4b80;
inline constexpr Orv::AttributeId kStatusReplyAttrId = 0x4b81;

inline constexpr std::size_t kMaxName = 64;
// The longest interface id text a request may carry.
inline constexpr std::size_t kMaxIntfText = 64;
// A status reply stops short of this many bytes of lines (a frame's room).
inline constexpr std::size_t kMaxStatusBytes = Log::kMaxFrame - 1024;

enum class Role : std::uint32_t { none = 0, slicePublisher = 1, reader = 2, requestAgent = 3 };
const char* roleName(Role r) noexcept;

enum class ReplyCode : std::uint32_t { accepted = 0, refused = 1, closing = 2 };

enum class RequestAction : std::uint32_t { no = 0, yes = 1, withdrawn = 2 };

struct Hello {
  Role role = Role::none;
  std::string name;
};
struct Request {
  std::string intf;  // as sent; the server parses it
  RequestAction action = RequestAction::no;
};
struct Reply {
  ReplyCode code = ReplyCode::accepted;
  std::string text;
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

// Writers: one whole message each (Out raises BufferFullException without room).
void writeHello(Log::Out& out, const Hello& h);
void writeRequest(Log::Out& out, const Request& r);
void writeStatusRequest(Log::Out& out);
void writeReply(Log::Out& out, const Reply& r);
// As many lines as fit kMaxStatusBytes; the last says how many were left out.
void writeStatusReply(Log::Out& out, const std::vector<std::string>& lines);

// Readers of the current frame of in, its header already read and checked
// with isServerMessage: each checks the header's other fields, every item
// and the end of the frame, and raises ProtocolError (or the log's own
// FormatException for a malformed item) naming what broke. A hello's name
// is checked against its role.
Hello readHello(Log::In& in);
Request readRequest(Log::In& in);
void readStatusRequest(Log::In& in);
Reply readReply(Log::In& in);
std::vector<std::string> readStatusReply(Log::In& in);

}  // namespace KorvoServer
