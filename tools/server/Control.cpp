/*
 * The write functions encode control requests for a client, and controlMessage decodes them in the
 * server, applies them and answers on the same connection. Each branch reads its message to the
 * end, between begin and finish, before it acts, so a malformed message raises ProtocolError with
 * nothing applied. Failures the branches expect, such as a bad trace setting or a reflect line
 * that raises, become refused replies instead. auditLines splits an audit reply's text back into
 * lines.
 */
#include "tools/server/Control.h"

#include "Orv/Exception.h"
#include "tools/chassis/Audit.h"
#include "tools/server/Server.h"
#include "tools/sim/Reflective.h"
#include "tools/sim/TraceSetting.h"

namespace KorvoServer {

namespace {

Log::MsgHeader controlHeader(Orv::AttributeId id) {
  return {Log::kRuntimeEntityId, id, Log::flagData, 0, 0, 0};
}

// Checks the header against what controlHeader writes, apart from its ids, and takes the opening
// token, so that the caller's next read is the payload's first item. what names the message in the
// error text.
void begin(Log::In& in, const char* what) {
  const Log::MsgHeader& h = in.currentHeader();
  if (h.flag != Log::flagData || h.word1 || h.word2 || h.flag2)
    throw ProtocolError(std::string("a ") + what +
                        " message with header fields other than 1, 0, 0, 0");
  in.token(Log::tokenBegin);
}

void finish(Log::In& in, const char* what) {
  in.token(Log::tokenEnd);
  if (!in.atEnd())
    throw ProtocolError(std::string("bytes after the end of the ") + what + " message");
}

// Lines joined by '\n' within a reply's text, the last saying how many were left out.
std::string joined(const std::vector<std::string>& lines) {
  // The 64 bytes kept back hold the closing line: a newline, at most 20 digits of a 64-bit count
  // and the 5 bytes of " more" come to 26.
  constexpr std::size_t kRoom = Log::kMaxString - 64;
  std::string text;
  std::size_t i = 0;
  for (; i < lines.size(); ++i) {
    // The 1 counts a newline even for the first line, which gets none. The loop stops at the first
    // line that does not fit, even if a later one would, so i is then the number of lines kept.
    if (text.size() + lines[i].size() + 1 > kRoom) break;
    text += (text.empty() ? "" : "\n") + lines[i];
  }
  if (i < lines.size()) text += "\n" + std::to_string(lines.size() - i) + " more";
  return text;
}

}  // namespace

bool isControlMessage(Orv::AttributeId id) noexcept {
  return id >= kFirstControlAttrId && id <= kLastControlAttrId;
}

std::string controlHelloProblem(const PeerCred& c, uid_t self) {
  if (c.uid == self) return {};
  return "a control client of uid " + std::to_string(c.uid) + " (only the server's own user, " +
         std::to_string(self) + ", controls it)";
}

void writeStandbyControl(Log::Out& out, bool on) {
  out.msgBegin(controlHeader(kStandbyControlAttrId));
  out.word32(on ? 1 : 0);
  out.msgEnd();
}

void writeAuditControl(Log::Out& out) { out.emptyMsg(controlHeader(kAuditControlAttrId)); }

void writeReflectControl(Log::Out& out, const std::vector<std::string>& words) {
  // Checked before the message is begun, so a line with too many words leaves nothing half written
  // in out.
  if (words.size() > kMaxReflectWords)
    throw ProtocolError("a reflect line of " + std::to_string(words.size()) + " words, over " +
                        std::to_string(kMaxReflectWords));
  out.msgBegin(controlHeader(kReflectControlAttrId));
  out.word32(static_cast<std::uint32_t>(words.size()));
  for (const auto& w : words) out.string(w);
  out.msgEnd();
}

void writeSliceConfigDelControl(Log::Out& out, const std::string& slice) {
  out.msgBegin(controlHeader(kSliceConfigDelControlAttrId));
  out.string(slice);
  out.msgEnd();
}

void writeTraceControl(Log::Out& out, const std::string& spec) {
  out.msgBegin(controlHeader(kTraceControlAttrId));
  out.string(spec);
  out.msgEnd();
}

void controlMessage(Peer& p, Log::In& in, Server& server) {
  KorvoSim::Chassis& chassis = server.chassis();
  const Orv::AttributeId id = in.currentHeader().attrId;
  if (p.role != Role::control)
    throw ProtocolError(std::string("a ") + roleName(p.role) +
                        " sends no control message (only a control client does)");
  if (id == kStandbyControlAttrId) {
    begin(in, "standby");
    const std::uint32_t mode = in.word32();
    finish(in, "standby");
    if (mode > 1)
      throw ProtocolError("unknown standby mode " + std::to_string(mode) + " (0 off, 1 on)");
    // The change is drained before the reply is written, so a client that has the reply knows the
    // drain is over.
    chassis.standbyIs(mode == 1);
    chassis.drain();
    writeReply(*p.conn->out(), {ReplyCode::accepted, mode ? "standby on" : "standby off"});
    return;
  }
  if (id == kAuditControlAttrId) {
    begin(in, "audit");
    finish(in, "audit");
    // Drained first, so the audit looks at the chassis as the drain leaves it.
    chassis.drain();
    std::vector<std::string> lines;
    for (const KorvoSim::Discrepancy& d : KorvoSim::audit(chassis))
      lines.push_back(d.kind + "\t" + d.where + "\t" + d.what);
    writeReply(*p.conn->out(),
               {lines.empty() ? ReplyCode::accepted : ReplyCode::refused, joined(lines)});
    return;
  }
  if (id == kSliceConfigDelControlAttrId) {
    begin(in, "slice config removed");
    const std::string slice = in.nextString().stringValue();
    finish(in, "slice config removed");
    const std::string problem = server.sliceConfigDel(slice);
    writeReply(*p.conn->out(), {problem.empty() ? ReplyCode::accepted : ReplyCode::refused,
                                problem.empty() ? "slice " + slice + " config removed" : problem});
    return;
  }
  if (id == kTraceControlAttrId) {
    begin(in, "trace");
    const std::string spec = in.nextString().stringValue();
    finish(in, "trace");
    // The traces go to the server's standard error.
    std::string refused;
    try {
      KorvoSim::traceIs(spec);
    } catch (const KorvoSim::ScenarioError& e) {
      refused = e.what();
    } catch (const Orv::Exception& e) {
      refused = std::string("trace: ") + e.what();
    }
    writeReply(*p.conn->out(), {refused.empty() ? ReplyCode::accepted : ReplyCode::refused,
                                refused.empty() ? "trace " + spec : refused});
    return;
  }
  if (id == kReflectControlAttrId) {
    begin(in, "reflect");
    const std::uint32_t count = in.word32();
    if (count > kMaxReflectWords)
      throw ProtocolError("a reflect message of " + std::to_string(count) + " words, over " +
                          std::to_string(kMaxReflectWords));
    // The client leaves the command word out, so it is put back in front: a count of 3 gives 4
    // words.
    KorvoSim::Words words{"reflect"};
    for (std::uint32_t i = 0; i < count; ++i) {
      words.push_back(in.nextString().stringValue());
      if (words.back().size() > KorvoSim::Reflective::maxWordLength)
        throw ProtocolError("a reflect word of " + std::to_string(words.back().size()) +
                            " bytes, over " + std::to_string(KorvoSim::Reflective::maxWordLength));
    }
    finish(in, "reflect");
    // The line's own errors and the runtime's refusals are the line's answer,
    // with the texts korvo-sim gives them in one process; the connection stays.
    KorvoSim::Reflective reflective;
    reflective.rootIs(chassis.agent);
    KorvoSim::Args a(words);
    std::vector<std::string> lines;
    std::string refused;
    try {
      lines = reflective.run(a);
    } catch (const KorvoSim::ScenarioError& e) {
      refused = e.what();
    } catch (const std::exception& e) {
      // The runtime's refusals (Orv::Exception), and anything else the line met.
      refused = std::string("reflect: ") + e.what();
    }
    // Drained on the refused path as well, since the line may have changed something before it
    // raised.
    chassis.drain();
    if (refused.empty())
      writeStatusReply(*p.conn->out(), lines);
    else
      writeReply(*p.conn->out(), {ReplyCode::refused, refused});
    return;
  }
  // Reached by an id that matches no branch above. The lambda writes four hex digits, highest
  // first: 0x4b2f gives 4, b, 2 and f at shifts 12, 8, 4 and 0.
  throw ProtocolError("unknown control message 0x" + [id] {
    const char* digits = "0123456789abcdef";
    std::string s;
    for (int shift = 12; shift >= 0; shift -= 4) s += digits[(id >> shift) & 15];
    return s;
  }());
}

std::vector<std::string> auditLines(const std::string& replyText) {
  std::vector<std::string> out;
  // min turns the npos of a last line without a newline into the text's size. For "a\nb", nl is 1,
  // then 3, and pos ends at 4, past the size of 3. An empty text gives no lines, and a newline at
  // the very end adds no empty one.
  for (std::size_t pos = 0; pos < replyText.size();) {
    const std::size_t nl = std::min(replyText.find('\n', pos), replyText.size());
    out.push_back(replyText.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

}  // namespace KorvoServer
