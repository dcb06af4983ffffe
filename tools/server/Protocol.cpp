#include "tools/server/Protocol.h"

namespace KorvoServer {

namespace {

constexpr std::size_t kMaxSlot = 999;

bool nameChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// The problem of a name's form alone: its length and its characters.
std::string formProblem(std::string_view name, const char* what) {
  if (name.size() > kMaxName)
    return std::string(what) + " of " + std::to_string(name.size()) + " bytes, over " +
           std::to_string(kMaxName);
  for (std::size_t i = 0; i < name.size(); ++i)
    if (!nameChar(name[i]))
      return std::string(what) + " with byte " +
             std::to_string(static_cast<unsigned char>(name[i])) + " at " + std::to_string(i) +
             " (letters, digits, '_', '-' and '.' only)";
  return {};
}

Log::MsgHeader header(Orv::AttributeId id) {
  return {Log::kRuntimeEntityId, id, Log::flagData, 0, 0, 0};
}

void checkHeader(Log::In& in, Orv::AttributeId id, const char* what) {
  const Log::MsgHeader& h = in.currentHeader();
  if (h.entityId != Log::kRuntimeEntityId || h.attrId != id)
    throw ProtocolError(std::string("not a ") + what + " message");
  if (h.flag != Log::flagData || h.word1 || h.word2 || h.flag2)
    throw ProtocolError(std::string("a ") + what +
                        " message with header fields other than 1, 0, 0, 0");
  in.token(Log::tokenBegin);
}

void end(Log::In& in, const char* what) {
  in.token(Log::tokenEnd);
  if (!in.atEnd())
    throw ProtocolError(std::string("bytes after the end of the ") + what + " message");
}

}  // namespace

const char* roleName(Role r) noexcept {
  switch (r) {
    case Role::slicePublisher:
      return "slice publisher";
    case Role::reader:
      return "reader";
    case Role::requestAgent:
      return "request agent";
    case Role::none:
      break;
  }
  return "no role";
}

bool isServerMessage(const Log::MsgHeader& h) noexcept {
  if (h.entityId != Log::kRuntimeEntityId) return false;
  switch (h.attrId) {
    case kHelloAttrId:
    case kRequestAttrId:
    case kStatusAttrId:
    case kReplyAttrId:
    case kStatusReplyAttrId:
      return true;
    default:
      return false;
  }
}

std::string sliceNameProblem(std::string_view name) {
  std::string p = formProblem(name, "a slice name");
  if (!p.empty()) return p;
  if (name == "1" || name == "2") return {};
  constexpr std::string_view prefix = "Linecard";
  const std::string_view digits =
      name.starts_with(prefix) ? name.substr(prefix.size()) : std::string_view{};
  std::size_t slot = 0;
  bool ok = !digits.empty() && digits.size() <= 3 && digits[0] != '0';
  for (char c : digits) {
    ok = ok && c >= '0' && c <= '9';
    slot = slot * 10 + static_cast<std::size_t>(c - '0');
  }
  if (ok && slot >= 3 && slot <= kMaxSlot) return {};
  return "the slice name '" + std::string(name) + "' is none of 1, 2 and Linecard3 to Linecard" +
         std::to_string(kMaxSlot);
}

std::string requestorNameProblem(std::string_view name) {
  if (name.empty()) return "an empty requestor name";
  std::string p = formProblem(name, "a requestor name");
  if (!p.empty()) return p;
  if (name == "Korvo") return "the requestor name Korvo is the database's own";
  return {};
}

std::string readerNameProblem(std::string_view name) { return formProblem(name, "a reader name"); }

void writeHello(Log::Out& out, const Hello& h) {
  out.msgBegin(header(kHelloAttrId));
  out.word32(kProtocolVersion);
  out.word32(static_cast<std::uint32_t>(h.role));
  out.string(h.name);
  out.msgEnd();
}

void writeRequest(Log::Out& out, const Request& r) {
  out.msgBegin(header(kRequestAttrId));
  out.string(r.intf);
  out.word32(static_cast<std::uint32_t>(r.action));
  out.msgEnd();
}

void writeStatusRequest(Log::Out& out) { out.emptyMsg(header(kStatusAttrId)); }

void writeReply(Log::Out& out, const Reply& r) {
  out.msgBegin(header(kReplyAttrId));
  out.word32(static_cast<std::uint32_t>(r.code));
  out.string(r.text.size() > Log::kMaxString ? r.text.substr(0, Log::kMaxString) : r.text);
  out.msgEnd();
}

void writeStatusReply(Log::Out& out, const std::vector<std::string>& lines) {
  out.msgBegin(header(kStatusReplyAttrId));
  std::size_t bytes = 0, i = 0;
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.size() > Log::kMaxString || bytes + 5 + l.size() > kMaxStatusBytes) break;
    out.string(l);
    bytes += 5 + l.size();
  }
  if (i < lines.size()) out.string(std::to_string(lines.size() - i) + " more lines left out");
  out.msgEnd();
}

Hello readHello(Log::In& in) {
  checkHeader(in, kHelloAttrId, "hello");
  const std::uint32_t version = in.word32();
  if (version != kProtocolVersion)
    throw ProtocolError("protocol version " + std::to_string(version) + ", this server speaks " +
                        std::to_string(kProtocolVersion));
  const std::uint32_t role = in.word32();
  Hello h;
  h.role = static_cast<Role>(role);
  h.name = in.nextString().stringValue();
  end(in, "hello");
  std::string problem;
  switch (h.role) {
    case Role::slicePublisher:
      problem = sliceNameProblem(h.name);
      break;
    case Role::reader:
      problem = readerNameProblem(h.name);
      break;
    case Role::requestAgent:
      problem = requestorNameProblem(h.name);
      break;
    case Role::none:
    default:
      problem = "unknown role " + std::to_string(role) +
                " (1 slice publisher, 2 reader, 3 request agent)";
  }
  if (!problem.empty()) throw ProtocolError(problem);
  return h;
}

Request readRequest(Log::In& in) {
  checkHeader(in, kRequestAttrId, "request");
  Request r;
  const std::string_view intf = in.nextStringView();
  if (intf.size() > kMaxIntfText)
    throw ProtocolError("an interface id of " + std::to_string(intf.size()) + " bytes, over " +
                        std::to_string(kMaxIntfText));
  r.intf = std::string(intf);
  const std::uint32_t action = in.word32();
  if (action > static_cast<std::uint32_t>(RequestAction::withdrawn))
    throw ProtocolError("unknown request action " + std::to_string(action) +
                        " (0 false, 1 true, 2 withdrawn)");
  r.action = static_cast<RequestAction>(action);
  end(in, "request");
  return r;
}

void readStatusRequest(Log::In& in) {
  checkHeader(in, kStatusAttrId, "status request");
  end(in, "status request");
}

Reply readReply(Log::In& in) {
  checkHeader(in, kReplyAttrId, "reply");
  const std::uint32_t code = in.word32();
  if (code > static_cast<std::uint32_t>(ReplyCode::closing))
    throw ProtocolError("unknown reply code " + std::to_string(code));
  Reply r{static_cast<ReplyCode>(code), in.nextString().stringValue()};
  end(in, "reply");
  return r;
}

std::vector<std::string> readStatusReply(Log::In& in) {
  checkHeader(in, kStatusReplyAttrId, "status reply");
  std::vector<std::string> lines;
  while (in.peekToken() == Log::tokenString) lines.push_back(in.nextString().stringValue());
  end(in, "status reply");
  return lines;
}

}  // namespace KorvoServer
