/*
 * Turns session messages into frames of words and strings and back, and reduces a slice's
 * configuration to sorted lines and a digest of them. Each write function and its read function
 * must list the same items in the same order, and writeBytes must follow that layout too. Readers
 * check form: sizes, counts, ranges and the syntax of names. Whether a write makes sense for the
 * database is decided in Sessions. Nothing here keeps state between calls.
 */
#include "tools/server/SessionProtocol.h"

#include <algorithm>

namespace KorvoServer {

namespace {

// A string item of at most max bytes.
std::string boundedItem(Log::In& in, std::size_t max, const char* what) {
  // The size is checked on the view, before the copy, so an oversized item is refused without
  // being duplicated. A text of exactly max bytes passes.
  const std::string_view s = in.nextStringView();
  if (s.size() > max)
    throw ProtocolError(std::string(what) + " of " + std::to_string(s.size()) + " bytes, over " +
                        std::to_string(max));
  return std::string(s);
}

// An encoded string costs 5 bytes on top of its text: a 9-byte text takes 14.
std::size_t itemBytes(const std::string& s) { return 5 + s.size(); }

// Adds up what writeCommitWrites emits for this write. A config deletion with a 4-byte slice name
// and a 9-byte interface id takes 5 + 9 + 14 = 28 bytes. An item added to the writer must be
// counted here too, or frames outgrow their budget.
std::size_t writeBytes(const CommitWrite& w) {
  std::size_t b = 5 + itemBytes(w.slice) + itemBytes(w.intf);
  switch (w.kind) {
    case WriteKind::configIs:
      b += 5;
      for (const auto& [n, v] : w.attrs) b += itemBytes(n) + itemBytes(v);
      break;
    case WriteKind::requestIs:
      b += itemBytes(w.requestor) + 5;
      break;
    case WriteKind::requestDel:
      b += itemBytes(w.requestor);
      break;
    case WriteKind::configDel:
      break;
  }
  return b;
}

// One FNV-1a pass over s, carrying on from h so that strings can be chained. The closing separator
// makes the cuts between strings count: without it, "ab" then "c" would hash like "a" then "bc".
std::uint64_t fnv(std::uint64_t h, std::string_view s) {
  for (const char c : s) {
    // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed, which
    // would change the digest of the same text.
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  h ^= 0xff;  // a separator no text holds
  return h * 1099511628211ull;
}

}  // namespace

// Collects configs and requests in two lists, sorts each and joins them, so the result does not
// depend on the order the directory iterates in. A null config gives no line.
std::vector<std::string> sliceLines(const std::string& name,
                                    const Interface::EthPhyIntfConfigDir& slice) {
  std::vector<std::string> configs, requests;
  for (auto it = slice.intfConfigs().begin(); it; ++it) {
    if (!it.value()) continue;
    std::string l = "config " + name + " " + it.key().stringValue().stringValue();
    for (const Orv::ValueAttr& v : it.value()->orvValueAttrs())
      l += " " + std::string(v.name) + "=" + v.text(*it.value());
    configs.push_back(std::move(l));
  }
  for (auto it = slice.intfConfigRequests().begin(); it; ++it)
    requests.push_back("request " + name + " " + it.key().intfId.stringValue().stringValue() + " " +
                       it.key().requestor.stringValue() + " " + (it.value() ? "true" : "false"));
  // Text order, not numeric: an interface id ending in 10 comes before the same id ending in 2.
  std::sort(configs.begin(), configs.end());
  std::sort(requests.begin(), requests.end());
  configs.insert(configs.end(), requests.begin(), requests.end());
  return configs;
}

std::uint64_t sliceDigest(const Interface::EthPhyIntfConfigDir& slice) {
  // The FNV-1a offset basis is also the digest of a slice with no configs and no requests, which
  // keeps it apart from the 0 that Sessions::problem uses for a slice with no directory.
  std::uint64_t h = 14695981039346656037ull;
  for (const std::string& l : sliceLines("", slice)) h = fnv(h, l);
  return h;
}

void writeSessionBegin(Log::Out& out) { out.emptyMsg(messageHeader(kSessionBeginAttrId)); }

void writeSessionBegan(Log::Out& out, std::uint32_t version) {
  out.msgBegin(messageHeader(kSessionBeganAttrId));
  out.word32(version);
  out.msgEnd();
}

void writeCommitOpen(Log::Out& out, const CommitOpen& c) {
  out.msgBegin(messageHeader(kCommitOpenAttrId));
  out.word32(c.version);
  out.word32(c.merged);
  out.word32(c.writes);
  out.word32(static_cast<std::uint32_t>(c.digests.size()));
  for (const auto& [slice, digest] : c.digests) {
    out.string(slice);
    out.word64(digest);
  }
  out.msgEnd();
}

std::size_t writeCommitWrites(Log::Out& out, const std::vector<CommitWrite>& writes,
                              std::size_t from) {
  std::size_t n = 0, bytes = 5;
  while (from + n < writes.size()) {
    const std::size_t b = writeBytes(writes[from + n]);
    // The n > 0 test lets the first write in whatever its size, so a caller that advances from by
    // the result makes progress while writes remain. With from at the end, the frame carries a
    // count of 0 and 0 is returned.
    if (n > 0 && bytes + b > kMaxWritesFrameBytes) break;
    bytes += b;
    ++n;
  }
  out.msgBegin(messageHeader(kCommitWritesAttrId));
  out.word32(static_cast<std::uint32_t>(n));
  for (std::size_t i = from; i < from + n; ++i) {
    const CommitWrite& w = writes[i];
    // The enum's numeric value is what travels, so renumbering WriteKind changes the protocol.
    out.word32(static_cast<std::uint32_t>(w.kind));
    out.string(w.slice);
    out.string(w.intf);
    switch (w.kind) {
      case WriteKind::configIs:
        out.word32(static_cast<std::uint32_t>(w.attrs.size()));
        for (const auto& [name, value] : w.attrs) {
          out.string(name);
          out.string(value);
        }
        break;
      case WriteKind::requestIs:
        out.string(w.requestor);
        out.word32(w.value ? 1 : 0);
        break;
      case WriteKind::requestDel:
        out.string(w.requestor);
        break;
      case WriteKind::configDel:
        break;
    }
  }
  out.msgEnd();
  return n;
}

void writeCommitClose(Log::Out& out) { out.emptyMsg(messageHeader(kCommitCloseAttrId)); }
void writeDatabaseRequest(Log::Out& out) { out.emptyMsg(messageHeader(kDatabaseAttrId)); }
void writeAuditRequest(Log::Out& out) { out.emptyMsg(messageHeader(kAuditAttrId)); }

void readSessionBegin(Log::In& in) {
  readMessageBegin(in, kSessionBeginAttrId, "session begin");
  readMessageEnd(in, "session begin");
}

std::uint32_t readSessionBegan(Log::In& in) {
  readMessageBegin(in, kSessionBeganAttrId, "session began");
  const std::uint32_t v = in.word32();
  readMessageEnd(in, "session began");
  return v;
}

CommitOpen readCommitOpen(Log::In& in) {
  readMessageBegin(in, kCommitOpenAttrId, "commit open");
  CommitOpen c;
  c.version = in.word32();
  c.merged = in.word32();
  c.writes = in.word32();
  if (c.writes > kMaxCommitWrites)
    throw ProtocolError("a commit of " + std::to_string(c.writes) + " writes, over " +
                        std::to_string(kMaxCommitWrites));
  const std::uint32_t slices = in.word32();
  if (slices > kMaxCommitSlices)
    throw ProtocolError("a commit of " + std::to_string(slices) + " slices, over " +
                        std::to_string(kMaxCommitSlices));
  for (std::uint32_t i = 0; i < slices; ++i) {
    std::string slice = boundedItem(in, kMaxName, "a slice name");
    if (const std::string p = sliceNameProblem(slice); !p.empty()) throw ProtocolError(p);
    // A linear search, bounded by the slice limit: at most 1024 * 1023 / 2 = 523776 comparisons. A
    // repeated name would leave two digests for one slice.
    for (const auto& [s, d] : c.digests)
      if (s == slice) throw ProtocolError("slice " + slice + " twice in a commit");
    const std::uint64_t digest = in.word64();
    c.digests.emplace_back(std::move(slice), digest);
  }
  readMessageEnd(in, "commit open");
  return c;
}

std::vector<CommitWrite> readCommitWrites(Log::In& in) {
  readMessageBegin(in, kCommitWritesAttrId, "commit writes");
  const std::uint32_t n = in.word32();
  // Each write takes at least 15 bytes: no count claims more than the frame holds.
  if (n > Log::kMaxFrame / 15)
    throw ProtocolError("a commit writes message of " + std::to_string(n) + " writes");
  std::vector<CommitWrite> out;
  out.reserve(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    CommitWrite w;
    const std::uint32_t kind = in.word32();
    // The range test must come before the cast and relies on requestDel having the highest number;
    // a kind added after it needs this line changed.
    if (kind > static_cast<std::uint32_t>(WriteKind::requestDel))
      throw ProtocolError("unknown write kind " + std::to_string(kind) +
                          " (0 config deleted, 1 config set, 2 request set, 3 request removed)");
    w.kind = static_cast<WriteKind>(kind);
    w.slice = boundedItem(in, kMaxName, "a slice name");
    if (const std::string p = sliceNameProblem(w.slice); !p.empty()) throw ProtocolError(p);
    w.intf = boundedItem(in, kMaxIntfText, "an interface id");
    if (const std::string p = intfTextProblem(w.intf); !p.empty()) throw ProtocolError(p);
    if (w.kind == WriteKind::configIs) {
      const std::uint32_t attrs = in.word32();
      if (attrs > kMaxWriteAttrs)
        throw ProtocolError("a config write of " + std::to_string(attrs) + " attributes, over " +
                            std::to_string(kMaxWriteAttrs));
      // Names and values are only measured here; writeProblem in Sessions.cpp checks that the
      // attribute exists, is not repeated and accepts the text.
      for (std::uint32_t a = 0; a < attrs; ++a) {
        std::string name = boundedItem(in, kMaxName, "an attribute name");
        std::string value = boundedItem(in, kMaxValueText, "a value text");
        w.attrs.emplace_back(std::move(name), std::move(value));
      }
    } else if (w.kind != WriteKind::configDel) {
      w.requestor = boundedItem(in, kMaxName, "a requestor name");
      if (w.kind == WriteKind::requestIs) {
        const std::uint32_t v = in.word32();
        if (v > 1) throw ProtocolError("a request value " + std::to_string(v) + " (0 or 1)");
        w.value = v == 1;
      }
    }
    out.push_back(std::move(w));
  }
  readMessageEnd(in, "commit writes");
  return out;
}

void readCommitClose(Log::In& in) {
  readMessageBegin(in, kCommitCloseAttrId, "commit close");
  readMessageEnd(in, "commit close");
}
void readDatabaseRequest(Log::In& in) {
  readMessageBegin(in, kDatabaseAttrId, "database request");
  readMessageEnd(in, "database request");
}
void readAuditRequest(Log::In& in) {
  readMessageBegin(in, kAuditAttrId, "audit request");
  readMessageEnd(in, "audit request");
}

}  // namespace KorvoServer
