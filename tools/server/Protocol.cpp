/*
 * Turns each message struct into one framed message on an Out and back from an In, and holds the
 * name, path and interface-id rules both directions rely on. Each writer and its reader must list
 * the same items in the same order, since nothing in a frame names its fields. A reader first has
 * checkHeader match the header and take the begin token, then reads and bounds the items, and
 * end() refuses leftover bytes. The ...Problem functions return a text, empty for a good value, so
 * that callers can put their own context before it and raise ProtocolError. Apart from constant
 * tables nothing is kept between calls.
 */
#include "tools/server/Protocol.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

#include "Orv/String.h"
#include "Pomix/IntfId.h"

namespace KorvoServer {

namespace {

// Has three digits, as does the length limit in sliceNameProblem; a larger maximum needs both
// changed.
constexpr std::size_t kMaxSlot = 999;

// Spelled out as ranges instead of isalnum, so the answer does not depend on the locale and a
// negative char is simply refused.
bool nameChar(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// The problem of a name's form alone: its length and its characters.
std::string formProblem(std::string_view name, const char* what) {
  // The length goes first, so the scan below never runs over more than kMaxName bytes. An empty
  // name passes; callers that need a name refuse it themselves.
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

// The only header the writers use. checkHeader insists on exactly these values, so a change here
// must be matched there.
Log::MsgHeader header(Orv::AttributeId id) {
  return {Log::kRuntimeEntityId, id, Log::flagData, 0, 0, 0};
}

// Identity is checked before the other fields, so a frame handed to the wrong reader is reported
// as the wrong message and not as a bad header. The begin token is consumed last, which leaves in
// at the first item.
void checkHeader(Log::In& in, Orv::AttributeId id, const char* what) {
  const Log::MsgHeader& h = in.currentHeader();
  if (h.entityId != Log::kRuntimeEntityId || h.attrId != id)
    throw ProtocolError(std::string("not a ") + what + " message");
  if (h.flag != Log::flagData || h.word1 || h.word2 || h.flag2)
    throw ProtocolError(std::string("a ") + what +
                        " message with header fields other than 1, 0, 0, 0");
  in.token(Log::tokenBegin);
}

// Both checks are needed: the token closes the message, and atEnd catches bytes that follow it in
// the same frame.
void end(Log::In& in, const char* what) {
  in.token(Log::tokenEnd);
  if (!in.atEnd())
    throw ProtocolError(std::string("bytes after the end of the ") + what + " message");
}

// An interface id text as the server writes it, or why not.
std::string intfProblem(std::string_view intf) {
  // Bounding the size before parsing also keeps the quoted text in the errors below short.
  if (intf.empty() || intf.size() > kMaxIntfText)
    return "an interface id of " + std::to_string(intf.size()) + " bytes (1 to " +
           std::to_string(kMaxIntfText) + ")";
  // The parser raises on a text it cannot read; catching it here turns that into a returned
  // problem, like every other outcome of this function.
  try {
    const Pomix::IntfId id{std::string(intf)};
    // A text may parse and still be spelled differently from what the id prints. Refusing that
    // leaves one spelling per interface, so texts can be compared as they are.
    if (id.stringValue().stringValue() != intf)
      return "the interface id '" + Orv::printable(intf).stringValue() + "' not in its own form";
  } catch (const std::exception& e) {
    return "the interface id '" + Orv::printable(intf).stringValue() + "': " + e.what();
  }
  return {};
}

// A client's interface id item, bounded; the server parses it.
std::string intfItem(Log::In& in) {
  // Only the length is checked, so an empty or unparsable id passes this point. The result is a
  // copy because the view does not own its bytes.
  const std::string_view intf = in.nextStringView();
  if (intf.size() > kMaxIntfText)
    throw ProtocolError("an interface id of " + std::to_string(intf.size()) + " bytes, over " +
                        std::to_string(kMaxIntfText));
  return std::string(intf);
}

// The bytes a string item takes in a frame.
std::size_t itemBytes(const std::string& s) { return 5 + s.size(); }

}  // namespace

Log::MsgHeader messageHeader(Orv::AttributeId id) { return header(id); }
void readMessageBegin(Log::In& in, Orv::AttributeId id, const char* what) {
  checkHeader(in, id, what);
}
void readMessageEnd(Log::In& in, const char* what) { end(in, what); }
std::string intfTextProblem(std::string_view intf) { return intfProblem(intf); }

// The order is part of the protocol: a hello that carries only a count takes names from the front,
// so 2 means inOctets and outOctets. Reordering would change what such a count means.
const char* const kCounterNames[kMaxCounters] = {
    "inOctets",   "outOctets",   "inUcastPkts", "outUcastPkts",
    "inDiscards", "outDiscards", "inErrors",    "outErrors",
};

const char* roleName(Role r) noexcept {
  // A Role can hold any word, since readHello casts one straight from the frame; values outside
  // the enum skip every case and reach the last return.
  switch (r) {
    case Role::slicePublisher:
      return "slice publisher";
    case Role::reader:
      return "reader";
    case Role::requestAgent:
      return "request agent";
    case Role::control:
      return "control";
    case Role::session:
      return "session";
    case Role::none:
      break;
  }
  return "no role";
}

// Decides who gets a frame: false leaves it to the attribute log's streaming. Control and session
// ids count as whole ranges, so 0x4b15 is true with no case of its own, while 0x4b08 lies in no
// range or case and is false. A new id outside the ranges needs a case here.
bool isServerMessage(const Log::MsgHeader& h) noexcept {
  if (h.entityId != Log::kRuntimeEntityId) return false;
  if (h.attrId >= kFirstControlAttrId && h.attrId <= kLastControlAttrId) return true;
  switch (h.attrId) {
    case kHelloAttrId:
    case kRequestAttrId:
    case kStatusAttrId:
    case kSliceStatusAttrId:
    case kSliceCounterAttrId:
    case kViewAttrId:
    case kReplyAttrId:
    case kStatusReplyAttrId:
    case kViewReplyAttrId:
    case kMountAttrId:
    case kSyncAttrId:
    case kMountReplyAttrId:
    case kMountSyncedAttrId:
      return true;
    default:
      return h.attrId >= kFirstSessionAttrId && h.attrId <= kLastSessionAttrId;
  }
}

std::string sliceNameProblem(std::string_view name) {
  // Checked first so that the last message can repeat the name unquoted: by then it holds only
  // name characters.
  std::string p = formProblem(name, "a slice name");
  if (!p.empty()) return p;
  if (name == "1" || name == "2") return {};
  constexpr std::string_view prefix = "Linecard";
  // A name without the prefix leaves digits empty, which fails the test below just as a bare
  // "Linecard" does.
  const std::string_view digits =
      name.starts_with(prefix) ? name.substr(prefix.size()) : std::string_view{};
  std::size_t slot = 0;
  // The emptiness test must come before digits[0]. Refusing a leading zero gives each slot one
  // name: Linecard3 is taken, Linecard03 is not.
  bool ok = !digits.empty() && digits.size() <= 3 && digits[0] != '0';
  // Runs to the end even once ok is false; the unsigned arithmetic may then wrap, but slot is used
  // only when ok holds. For "Linecard47" slot goes 4, then 47.
  for (char c : digits) {
    ok = ok && c >= '0' && c <= '9';
    slot = slot * 10 + static_cast<std::size_t>(c - '0');
  }
  // Linecard1 and Linecard2 are refused because slots 1 and 2 already have the names "1" and "2".
  if (ok && slot >= 3 && slot <= kMaxSlot) return {};
  return "the slice name '" + std::string(name) + "' is none of 1, 2 and Linecard3 to Linecard" +
         std::to_string(kMaxSlot);
}

std::string requestorNameProblem(std::string_view name) {
  // Needed here because formProblem accepts an empty name.
  if (name.empty()) return "an empty requestor name";
  std::string p = formProblem(name, "a requestor name");
  if (!p.empty()) return p;
  // The comparison is exact, so "korvo" passes.
  if (name == "Korvo") return "the requestor name Korvo is the database's own";
  return {};
}

// An empty name passes, as a label is optional.
std::string readerNameProblem(std::string_view name) { return formProblem(name, "a reader name"); }

std::string counterNameProblem(std::string_view name) {
  if (name.empty()) return "an empty counter name";
  return formProblem(name, "a counter name");
}

std::vector<std::string> helloCounters(const Hello& h) {
  // Names given explicitly win and the count is then ignored. Otherwise a count of 3 yields
  // inOctets, outOctets and inUcastPkts.
  if (!h.counterNames.empty()) return h.counterNames;
  // Must precede the return below, where a larger count would read past the end of kCounterNames.
  if (h.counters > kMaxCounters)
    throw ProtocolError(std::to_string(h.counters) + " counters a port, over " +
                        std::to_string(kMaxCounters));
  return {kCounterNames, kCounterNames + h.counters};
}

std::uint32_t sliceSlot(std::string_view slice) {
  if (slice == "1" || slice == "2") return static_cast<std::uint32_t>(slice[0] - '0');
  // The name failed the check and may hold any byte, so it is quoted in the error.
  if (!sliceNameProblem(slice).empty())
    throw ProtocolError("not a slice name: '" + Orv::printable(slice).stringValue() + "'");
  // Skips the 8 characters of "Linecard". The check above leaves one to three digits, so stoul can
  // neither fail nor overflow: "Linecard12" gives 12.
  return static_cast<std::uint32_t>(std::stoul(std::string(slice.substr(8))));
}

// Slice "2" and port 5 give "Ethernet2/5". The port is not checked against the card's size; a bad
// slice name raises from sliceSlot.
std::string portIntf(std::string_view slice, std::uint32_t port) {
  return "Ethernet" + std::to_string(sliceSlot(slice)) + "/" + std::to_string(port);
}

std::string segmentPrefix(const std::string& socketPath) {
  std::error_code ec;
  // The error_code overloads keep a file system failure from raising. With no absolute path the
  // text is returned as it came.
  const std::filesystem::path abs = std::filesystem::absolute(socketPath, ec);
  if (ec) return socketPath;
  // The weak form also takes a path whose last parts do not exist, so the socket need not have
  // been created yet. If resolving fails, the absolute path is only tidied as text, with symbolic
  // links left in.
  const std::filesystem::path canon = std::filesystem::weakly_canonical(abs, ec);
  return (ec ? abs.lexically_normal() : canon).string();
}

void writeHello(Log::Out& out, const Hello& h) {
  out.msgBegin(header(kHelloAttrId));
  out.word32(kProtocolVersion);
  out.word32(static_cast<std::uint32_t>(h.role));
  out.string(h.name);
  out.word32(h.ports);
  // The count written is that of the resolved names, not h.counters, so count and list agree even
  // if the caller filled in only one of the two. Names always go out, as kProtocolVersion
  // requires.
  const std::vector<std::string> names = helloCounters(h);
  out.word32(static_cast<std::uint32_t>(names.size()));
  for (const auto& n : names) out.string(n);
  out.msgEnd();
}

void writeRequest(Log::Out& out, const Request& r) {
  out.msgBegin(header(kRequestAttrId));
  out.string(r.intf);
  out.word32(static_cast<std::uint32_t>(r.action));
  out.msgEnd();
}

void writeStatusRequest(Log::Out& out) { out.emptyMsg(header(kStatusAttrId)); }

void writeSliceStatus(Log::Out& out, const SliceStatus& s) {
  out.msgBegin(header(kSliceStatusAttrId));
  out.string(s.intf);
  // Presence outranks the link: a removed status is sent as 2 whatever linkUp says, and an added
  // one as 3, which implies link down. readSliceStatus undoes the same mapping.
  out.word32(s.presence == StatusPresence::removed ? 2
             : s.presence == StatusPresence::added ? 3
             : s.linkUp                            ? 1
                                                   : 0);
  out.msgEnd();
}

void writeSliceCounter(Log::Out& out, const SliceCounter& c) {
  out.msgBegin(header(kSliceCounterAttrId));
  out.string(c.intf);
  out.string(c.counter);
  out.word32(c.added ? 1 : 0);
  out.msgEnd();
}

void writeViewRequest(Log::Out& out, const std::string& after) {
  out.msgBegin(header(kViewAttrId));
  out.string(after);
  out.msgEnd();
}

void writeMount(Log::Out& out, const Mount& m) {
  out.msgBegin(header(kMountAttrId));
  out.string(mountPathText(m.path));
  out.word32(m.writable ? 1 : 0);
  out.msgEnd();
}

void writeSync(Log::Out& out) { out.emptyMsg(header(kSyncAttrId)); }

void writeMountReply(Log::Out& out, const MountReply& r) {
  out.msgBegin(header(kMountReplyAttrId));
  out.string(r.path);
  out.word64(r.entityId);
  out.msgEnd();
}

void writeMountSynced(Log::Out& out, const std::string& path) {
  out.msgBegin(header(kMountSyncedAttrId));
  out.string(path);
  out.msgEnd();
}

// Works in two passes, because the word saying whether more follows stands before the rows: the
// first pass settles how many rows fit, the second writes exactly those. The return value tells
// the caller where the next page starts in rows.
std::size_t writeViewReply(Log::Out& out, const std::vector<ViewRow>& rows, bool moreAfter) {
  // Starts at 5 for the leading word; each row then adds its strings and 4 * 5 for its four words.
  // This must follow the writes below, or the byte bound stops matching what is sent.
  std::size_t bytes = 5, n = 0;
  for (; n < rows.size() && n < kMaxViewRows; ++n) {
    const ViewRow& r = rows[n];
    std::size_t b = itemBytes(r.intf) + itemBytes(r.slice) + 4 * 5;
    for (std::size_t i = 0; i < r.requestors.size() && i < kMaxViewRequestors; ++i)
      b += itemBytes(r.requestors[i]);
    // Stops at the first row that does not fit instead of trying later, smaller ones, since a page
    // has to be an unbroken run in interface order.
    if (bytes + b > kMaxStatusBytes) break;
    bytes += b;
  }
  out.msgBegin(header(kViewReplyAttrId));
  // Set when rows were cut here or when the caller holds further ones. 1500 rows, for instance,
  // stop at 1024 at the latest, so the word is 1 even with moreAfter false.
  out.word32(n < rows.size() || moreAfter ? 1 : 0);
  for (std::size_t k = 0; k < n; ++k) {
    const ViewRow& r = rows[k];
    out.string(r.intf);
    out.string(r.slice);
    out.word32(static_cast<std::uint32_t>(r.link));
    out.word32(r.speed);
    out.word32(static_cast<std::uint32_t>(r.admin));
    // The reader expects min(count, kMaxViewRequestors) names, so a count above requestors.size()
    // is valid only if the list holds at least 32. With 40 names and a count of 0, the count goes
    // out as 40 and 32 names follow.
    out.word32(std::max<std::uint32_t>(r.requestorCount, std::uint32_t(r.requestors.size())));
    for (std::size_t i = 0; i < r.requestors.size() && i < kMaxViewRequestors; ++i)
      out.string(r.requestors[i]);
  }
  out.msgEnd();
  return n;
}

void writeReply(Log::Out& out, const Reply& r) {
  out.msgBegin(header(kReplyAttrId));
  out.word32(static_cast<std::uint32_t>(r.code));
  // A text longer than one string item may be is cut at that many bytes, so a long message still
  // gets through in part.
  out.string(r.text.size() > Log::kMaxString ? r.text.substr(0, Log::kMaxString) : r.text);
  out.msgEnd();
}

// Sends a leading run of lines: the first one that is too long or would pass kMaxStatusBytes ends
// it, even if later ones would fit, so the view has no silent gaps.
void writeStatusReply(Log::Out& out, const std::vector<std::string>& lines) {
  out.msgBegin(header(kStatusReplyAttrId));
  std::size_t bytes = 0, i = 0;
  for (; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.size() > Log::kMaxString || bytes + 5 + l.size() > kMaxStatusBytes) break;
    out.string(l);
    bytes += 5 + l.size();
  }
  // With 10 lines and a stop at i = 7 this says 3 were left out. Its own bytes are not counted
  // above; they use the room kMaxStatusBytes leaves below kMaxFrame.
  if (i < lines.size()) out.string(std::to_string(lines.size() - i) + " more lines left out");
  out.msgEnd();
}

Hello readHello(Log::In& in) {
  checkHeader(in, kHelloAttrId, "hello");
  // Read and checked before anything else because the layout of the counters depends on it.
  const std::uint32_t version = in.word32();
  if (version < kOldestProtocolVersion || version > kProtocolVersion)
    throw ProtocolError("protocol version " + std::to_string(version) + ", this server speaks " +
                        std::to_string(kOldestProtocolVersion) + " to " +
                        std::to_string(kProtocolVersion));
  // The raw word is kept for the error text. The cast accepts any value, and the switch further
  // down refuses the unknown ones.
  const std::uint32_t role = in.word32();
  Hello h;
  h.role = static_cast<Role>(role);
  h.name = in.nextString().stringValue();
  h.ports = in.word32();
  h.counters = in.word32();
  // The list is bounded before it is read; each name is checked, none twice.
  if (h.counters > kMaxCounters)
    throw ProtocolError(std::to_string(h.counters) + " counters a port, over " +
                        std::to_string(kMaxCounters));
  // The oldest hello has no names after its count, so they come from the table; reading strings
  // here would run into the end token. Either way counterNames holds exactly h.counters entries
  // afterwards.
  if (version == kOldestProtocolVersion)
    h.counterNames.assign(kCounterNames, kCounterNames + h.counters);
  else
    for (std::uint32_t i = 0; i < h.counters; ++i) {
      std::string n = in.nextString().stringValue();
      if (const std::string p = counterNameProblem(n); !p.empty()) throw ProtocolError(p);
      // A linear search is enough for at most kMaxCounters names.
      if (std::find(h.counterNames.begin(), h.counterNames.end(), n) != h.counterNames.end())
        throw ProtocolError("the counter " + n + " twice in a hello");
      h.counterNames.push_back(std::move(n));
    }
  // The frame is finished before the role rules apply, so a malformed frame is reported as such
  // and not as a bad name.
  end(in, "hello");
  std::string problem;
  switch (h.role) {
    case Role::slicePublisher:
      problem = sliceNameProblem(h.name);
      // Only checked when the name was good, so the first problem found is the one reported.
      if (problem.empty() && h.ports > kMaxPorts)
        problem =
            "a card of " + std::to_string(h.ports) + " ports, over " + std::to_string(kMaxPorts);
      break;
    case Role::reader:
      problem = readerNameProblem(h.name);
      break;
    case Role::requestAgent:
      problem = requestorNameProblem(h.name);
      break;
    case Role::control:
    // Both take a reader's label rule, so their name may be empty too.
    case Role::session:
      problem = readerNameProblem(h.name);
      break;
    case Role::none:
    default:
      problem = "unknown role " + std::to_string(role) +
                " (1 slice publisher, 2 reader, 3 request agent, 4 control, 5 session)";
  }
  // An unknown role already has a problem and skips this, so roleName gets a known role here. A
  // reader that sends 4 ports, for example, is refused instead of having them ignored.
  if (problem.empty() && h.role != Role::slicePublisher && (h.ports || h.counters))
    problem = std::string("a ") + roleName(h.role) + " with ports or counters (only a slice " +
              "publisher has them)";
  if (!problem.empty()) throw ProtocolError(problem);
  return h;
}

Request readRequest(Log::In& in) {
  checkHeader(in, kRequestAttrId, "request");
  Request r;
  r.intf = intfItem(in);
  const std::uint32_t action = in.word32();
  // Relies on withdrawn being the highest action; an action added after it must replace it here
  // and in the text.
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

SliceStatus readSliceStatus(Log::In& in) {
  checkHeader(in, kSliceStatusAttrId, "slice status");
  SliceStatus s;
  s.intf = intfItem(in);
  const std::uint32_t link = in.word32();
  if (link > 3)
    throw ProtocolError("unknown link state " + std::to_string(link) +
                        " (0 down, 1 up, 2 the status removed, 3 a status added)");
  // Only 1 means up. 0 and 1 keep the status and set its link, while 2 and 3 change the status
  // itself and leave linkUp false.
  s.linkUp = link == 1;
  s.presence = link == 2   ? StatusPresence::removed
               : link == 3 ? StatusPresence::added
                           : StatusPresence::keep;
  end(in, "slice status");
  return s;
}

SliceCounter readSliceCounter(Log::In& in) {
  checkHeader(in, kSliceCounterAttrId, "slice counter");
  SliceCounter c;
  c.intf = intfItem(in);
  c.counter = in.nextString().stringValue();
  // The same rule as for the names in a hello, so both ways of creating a counter accept the same
  // names.
  if (const std::string p = counterNameProblem(c.counter); !p.empty()) throw ProtocolError(p);
  const std::uint32_t action = in.word32();
  if (action > 1)
    throw ProtocolError("unknown counter action " + std::to_string(action) +
                        " (0 removed, 1 added)");
  c.added = action == 1;
  end(in, "slice counter");
  return c;
}

std::string readViewRequest(Log::In& in) {
  checkHeader(in, kViewAttrId, "view request");
  const std::string_view after = in.nextStringView();
  // An empty text asks for the first page and skips the check. Any other must be an id in its own
  // form, so that the page has a definite place to start after.
  if (!after.empty()) {
    const std::string p = intfProblem(after);
    if (!p.empty()) throw ProtocolError("a view request after " + p);
  }
  std::string a(after);
  end(in, "view request");
  return a;
}

ViewPage readViewReply(Log::In& in, const std::string& after) {
  checkHeader(in, kViewReplyAttrId, "view reply");
  ViewPage page;
  const std::uint32_t more = in.word32();
  if (more > 1) throw ProtocolError("a view reply with more " + std::to_string(more));
  page.more = more == 1;
  // Holds the id each row must exceed. Seeding it with after puts the first row under the same
  // rule as the rest; for a first page it stays empty and any first row is accepted.
  std::optional<Pomix::IntfId> last;
  if (!after.empty()) last = Pomix::IntfId(after);
  // The message carries no row count: a string starts another row, and any other token leaves the
  // loop for end() to judge.
  while (in.peekToken() == Log::tokenString) {
    if (page.rows.size() >= kMaxViewRows)
      throw ProtocolError("a view reply of more than " + std::to_string(kMaxViewRows) + " rows");
    ViewRow r;
    r.intf = std::string(in.nextStringView());
    std::string p = intfProblem(r.intf);
    if (!p.empty()) throw ProtocolError("a view row with " + p);
    const Pomix::IntfId id{r.intf};
    // Strict order refuses a repeated interface as well as a step back, both within a page and
    // against the last row of the page before. The ids are compared, not their texts.
    if (last && !(*last < id))
      throw ProtocolError("a view row for " + r.intf + " out of interface order");
    last = id;
    r.slice = std::string(in.nextStringView());
    p = sliceNameProblem(r.slice);
    if (!p.empty()) throw ProtocolError("a view row for " + r.intf + " with " + p);
    const std::uint32_t link = in.word32();
    // The none values are the highest of Link and Admin, which is what makes these single
    // comparisons cover the whole enum.
    if (link > static_cast<std::uint32_t>(Link::none))
      throw ProtocolError("a view row for " + r.intf + " with link " + std::to_string(link));
    r.link = static_cast<Link>(link);
    r.speed = in.word32();
    const std::uint32_t admin = in.word32();
    if (admin > static_cast<std::uint32_t>(Admin::none))
      throw ProtocolError("a view row for " + r.intf + " with admin " + std::to_string(admin));
    r.admin = static_cast<Admin>(admin);
    // The view has a row only for an interface with a status or a config, so a row with neither
    // contradicts itself.
    if (r.link == Link::none && r.admin == Admin::none)
      throw ProtocolError("a view row for " + r.intf + " with neither status nor config");
    r.requestorCount = in.word32();
    if (r.requestorCount && r.admin == Admin::none)
      throw ProtocolError("a view row for " + r.intf + " with requestors and no config");
    // Must match what writeViewReply sends: a count of 3 is followed by 3 names, a count of 40 by
    // only 32. requestorCount keeps the full number.
    const std::size_t names = std::min<std::size_t>(r.requestorCount, kMaxViewRequestors);
    for (std::size_t i = 0; i < names; ++i) {
      // p is empty at this point, since the slice check would have raised otherwise; a row naming
      // Korvo therefore leaves it empty and passes.
      r.requestors.emplace_back(in.nextStringView());
      // The database's own requestor is a name a reader shows.
      if (r.requestors.back() != "Korvo") p = requestorNameProblem(r.requestors.back());
      if (!p.empty()) throw ProtocolError("a view row for " + r.intf + " with " + p);
    }
    page.rows.push_back(std::move(r));
  }
  end(in, "view reply");
  return page;
}

std::string mountPathText(const MountPath& p) {
  // Indexed by the value of MountDir, so the order has to follow the enum, and a new directory
  // needs an entry here and a line in parseMountPath.
  static const char* const kDirs[] = {"status", "config", "counters"};
  const char* dir = kDirs[static_cast<std::uint32_t>(p.dir)];
  return p.slice.empty() ? std::string("all/") + dir : "slice/" + p.slice + "/" + dir;
}

MountPath parseMountPath(std::string_view text) {
  const std::string shown(text.substr(0, kMaxMountPath));
  if (text.size() > kMaxMountPath)
    throw ProtocolError("a mount path of " + std::to_string(text.size()) + " bytes, over " +
                        std::to_string(kMaxMountPath));
  // Raises for anything but the three names, the empty text included, so callers need no check of
  // their own.
  const auto dirOf = [&](std::string_view d) {
    if (d == "status") return MountDir::status;
    if (d == "config") return MountDir::config;
    if (d == "counters") return MountDir::counters;
    throw ProtocolError("no directory '" + shown + "' to mount (all/D or slice/NAME/D, D one of " +
                        "status, config, counters)");
  };
  MountPath p;
  // All that follows the prefix must be a directory name, so "all/1/status" is refused.
  if (text.starts_with("all/")) {
    p.dir = dirOf(text.substr(4));
    return p;
  }
  const std::size_t slash = text.rfind('/');
  // The prefix is 6 characters with its own slash at index 5, so a last slash at 5 means no
  // directory part and one at 6 an empty slice name, as in "slice//status". dirOf of an empty text
  // raises, so the code below has a slash at 7 or later.
  if (!text.starts_with("slice/") || slash <= 6) dirOf({});  // raises
  p.dir = dirOf(text.substr(slash + 1));
  // For "slice/Linecard3/status" the last slash is at 15, giving 9 characters from index 6. A
  // further slash stays in the name, as "1/2" does for "slice/1/2/status", and sliceNameProblem
  // then refuses it.
  p.slice = std::string(text.substr(6, slash - 6));
  const std::string problem = sliceNameProblem(p.slice);
  if (!problem.empty()) throw ProtocolError("a mount path '" + shown + "': " + problem);
  return p;
}

Mount readMount(Log::In& in) {
  checkHeader(in, kMountAttrId, "mount");
  Mount m;
  const std::string_view path = in.nextStringView();
  // Settles only that the path is well formed. Whether this client's role may mount it is not
  // decided here.
  m.path = parseMountPath(path);
  const std::uint32_t mode = in.word32();
  if (mode > 1)
    throw ProtocolError("unknown mount mode " + std::to_string(mode) +
                        " (0 read-only, 1 read-write)");
  m.writable = mode == 1;
  end(in, "mount");
  return m;
}

void readSync(Log::In& in) {
  checkHeader(in, kSyncAttrId, "sync");
  end(in, "sync");
}

MountReply readMountReply(Log::In& in) {
  checkHeader(in, kMountReplyAttrId, "mount reply");
  MountReply r;
  // Parsing and rendering again proves the path valid and hands back the text mountPathText gives,
  // so it can be compared with what was asked for.
  r.path = mountPathText(parseMountPath(in.nextStringView()));
  r.entityId = in.word64();
  // Ids up to the runtime's own cannot belong to a directory, so 0 and 1 are refused.
  if (r.entityId <= Log::kRuntimeEntityId)
    throw ProtocolError("a mount reply with entity id " + std::to_string(r.entityId));
  end(in, "mount reply");
  return r;
}

std::string readMountSynced(Log::In& in) {
  checkHeader(in, kMountSyncedAttrId, "mount synced");
  const std::string path = mountPathText(parseMountPath(in.nextStringView()));
  end(in, "mount synced");
  return path;
}

Reply readReply(Log::In& in) {
  checkHeader(in, kReplyAttrId, "reply");
  const std::uint32_t code = in.word32();
  if (code > static_cast<std::uint32_t>(ReplyCode::closing))
    throw ProtocolError("unknown reply code " + std::to_string(code));
  // Printed as it is by the clients: a text with a byte that could drive a
  // terminal comes quoted (the server quotes what it repeats of a client's).
  const std::string_view text = in.nextStringView();
  std::string quoted = Orv::printable(text).stringValue();
  // Counted because quoting a backslash alone is no reason to show the quoted form. A text of 3
  // bytes with one backslash is kept as it is when its quoted form has 4; any other growth selects
  // the quoted form.
  const auto backslashes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\\'));
  Reply r{static_cast<ReplyCode>(code),
          quoted.size() == text.size() + backslashes ? std::string(text) : std::move(quoted)};
  end(in, "reply");
  return r;
}

// Like the view's rows, the lines come without a count and end at the first token that is not a
// string. A closing line about omitted lines is returned as an ordinary one.
std::vector<std::string> readStatusReply(Log::In& in) {
  checkHeader(in, kStatusReplyAttrId, "status reply");
  std::vector<std::string> lines;
  while (in.peekToken() == Log::tokenString) lines.push_back(in.nextString().stringValue());
  end(in, "status reply");
  return lines;
}

}  // namespace KorvoServer
