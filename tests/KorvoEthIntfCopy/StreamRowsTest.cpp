// The copy module's stream as a peer that knows only its message rows reads
// it: a CopyHandlerDir with its handler and filter streamed, then changed,
// captured from the output and decoded by a reader of its own (not the
// library's decoder), which refuses every message or item the rows do not
// name. The library's receiver is fed the same bytes and must end up
// holding what the origin holds.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "KorvoEthIntfCopy/AttrLog.h"
#include "Orv/Dir.h"

namespace {

using KorvoEthIntf::CopyHandlerDir;
using KorvoEthIntf::EthPhyIntfConfigDirCopyHandler;
using Orv::Ptr;
namespace Log = Orv::NboAttrLog;

// ---- The reader of the rows

// What one item of a payload is.
enum class Item { ref, string, word32 };

// One message as the rows name it: which entity kind sends it under which
// attribute id, its header's flag and second word, and its items.
struct Row {
  // The sender's kind as kinds() spells it; message() compares it by content with the kind stored
  // for the entity's id.
  const char* kind;
  // A removal row carries the attribute's id negated in 32 bits: 0x183 becomes 0xfffffe7d, and
  // 0x187 becomes 0xfffffe79.
  std::uint32_t attr;
  std::uint8_t flag;
  // Rows with 0x97 here have a single reference as their payload, and message() records that id in
  // namedChildren. A new row with this value needs a reference item too, or the id of an earlier
  // message would be recorded.
  std::uint32_t word2;
  const char* name;
  // Payload items in wire order. An empty list means that the end token must follow the begin
  // token directly.
  std::vector<Item> items;
};

// The first row with the right kind and id decides, so that pair must be unique in the table.
const std::vector<Row>& rows() {
  using I = Item;
  static const std::vector<Row> r = {
      {"container", 0x102, 1, 0x97, "configDirCopyHandler", {I::ref}},
      {"container", 0xfffffefe, 0, 0, "configDirCopyHandler removed", {}},
      {"handler", 0x182, 1, 0, "sessionStatus", {I::ref}},
      {"handler", 0x183, 1, 0, "copied", {I::string}},
      {"handler", 0xfffffe7d, 0, 0, "copied removed", {}},
      {"handler", 0x184, 1, 0, "handlerTable", {I::ref}},
      {"handler", 0x185, 1, 0, "externalDest", {I::ref}},
      // The session record's own stream form: head, tail.
      {"handler", 0x186, 1, 0, "postAttributeCopyMetadata", {I::word32, I::word32}},
      {"handler",
       0x187,
       1,
       0,
       "postAttributeCopy",
       {I::word32, I::ref, I::ref, I::string, I::string}},
      {"handler", 0xfffffe79, 0, 0, "postAttributeCopy removed", {I::word32}},
      {"handler", 0x202, 1, 0, "intfConfigSliceDir", {I::ref}},
      {"handler", 0x203, 1, 0x97, "filteredAttribute", {I::ref}},
      {"handler", 0xfffffdfd, 0, 0, "filteredAttribute removed", {}},
  };
  return r;
}

// The type names an orphan announcement lists for each kind.
const std::map<std::vector<std::string>, std::string>& kinds() {
  // The key is the whole list of type names in the order sent. A type missing, added or moved
  // makes the lookup in orphan() fail.
  static const std::map<std::vector<std::string>, std::string> k = {
      {{"KorvoEthIntf::CopyHandlerDir"}, "container"},
      {{"KorvoEthIntf::EthPhyIntfConfigDirCopyHandler",
        "Cli::Session::EntityCopyGlobalSessionHandler", "Cli::Session::EntityCopyHandler"},
       "handler"},
  };
  return k;
}

// A type of its own lets Capture::take() and the refusal test catch a mismatch with the rows and
// leave other exceptions alone.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads frames and gives one line per message: "<kind> <name> <items>".
class RowReader {
 public:
  // Splits the input into frames, each a four-byte big-endian length that doesn't count itself,
  // followed by that many bytes. Ids learned from announcements stay in the reader between calls,
  // so a later capture may refer to entities announced in an earlier one. The first refusal
  // throws, and the lines gathered so far are lost.
  std::vector<std::string> read(std::span<const std::uint8_t> bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
      if (bytes.size() - at < 4) throw Refused("a cut length prefix");
      const std::uint32_t len = be(bytes.subspan(at, 4));
      at += 4;
      // Comparing with what is left, rather than computing at + len, keeps a huge length from
      // overflowing the sum.
      if (bytes.size() - at < len) throw Refused("a cut frame");
      // A view into the caller's bytes, not a copy: it may be used only until read() returns.
      frame_ = bytes.subspan(at, len);
      pos_ = 0;
      at += len;
      lines.push_back(message());
    }
    return lines;
  }
  // The entities the filter rows name, which the session framework streams itself.
  const std::set<std::uint64_t>& outside() const { return outside_; }
  std::set<std::uint64_t> namedChildren;  // ids a child-present row named

 private:
  // Big-endian: the bytes 01 02 give 0x102. Callers pass at most eight bytes, as more would push
  // the first ones out of the result.
  std::uint64_t be(std::span<const std::uint8_t> b) const {
    std::uint64_t v = 0;
    for (const std::uint8_t x : b) v = v << 8 | x;
    return v;
  }
  std::span<const std::uint8_t> take(std::size_t n) {
    // pos_ never passes the frame's size, so the subtraction can't wrap below zero.
    if (frame_.size() - pos_ < n) throw Refused("a frame ends inside an item");
    const auto s = frame_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  std::uint8_t byte() { return take(1)[0]; }
  void token(std::uint8_t t, const char* what) {
    // byte() has already moved past the token, hence the pos_ - 1 in the message, which gives the
    // offset of the offending byte within the frame.
    if (byte() != t)
      throw Refused(std::string("expected ") + what + " at offset " + std::to_string(pos_ - 1));
  }
  // Reads one item, its type token first, and gives its text for the line. A string "a" is 12 00
  // 00 00 01 61 on the wire and reads as "a"; a null reference reads as "#0".
  std::string item(Item i) {
    switch (i) {
      case Item::ref: {
        token(0x13, "an entity reference");
        const std::uint64_t id = be(take(8));
        // Id 0 is the null reference and needs no announcement. Any other id must have been
        // announced or referenced earlier, which makes the order of the messages part of what is
        // tested.
        if (id && !known_.count(id))
          throw Refused("a reference to the unannounced id " + std::to_string(id));
        // Kept for message(), which sees just the item's text but needs the number for
        // namedChildren.
        lastRef_ = id;
        return "#" + std::to_string(id);
      }
      case Item::string: {
        token(0x12, "a string");
        const std::uint32_t n = static_cast<std::uint32_t>(be(take(4)));
        const auto s = take(n);
        return std::string(s.begin(), s.end());
      }
      case Item::word32:
        token(0x10, "a 32-bit word");
        return std::to_string(be(take(4)));
    }
    return {};
  }
  // Requires the end token to be the frame's last byte, so a surplus item is refused even if it is
  // well formed.
  void end() {
    token(0x03, "the end token");
    if (pos_ != frame_.size()) throw Refused("bytes after the end token");
  }

  // Reads the 22 header bytes (8 + 4 + 1 + 4 + 4 + 1) and the begin token at offset 22, then
  // chooses by entity id: 1 is the runtime, ids in outside_ are filters, and the rest must have a
  // kind. A message without items, such as "copied removed", is thus 24 bytes long with its end
  // token.
  std::string message() {
    const std::uint64_t entity = be(take(8));
    const std::uint32_t attr = static_cast<std::uint32_t>(be(take(4)));
    const std::uint8_t flag = byte();
    const std::uint32_t word1 = static_cast<std::uint32_t>(be(take(4)));
    const std::uint32_t word2 = static_cast<std::uint32_t>(be(take(4)));
    const std::uint8_t flag2 = byte();
    token(0x01, "the begin token");
    if (entity == 1) {
      if (flag != 1 || word1 || word2 || flag2) throw Refused("a runtime header with other words");
      if (attr == 0x88) return orphan();
      if (attr == 0x89) return reference();
      throw Refused("the runtime message " + std::to_string(attr));
    }
    // Filters have no entry in kind_, so this test must come before the lookup there, which would
    // refuse them.
    if (outside_.count(entity)) {
      // The session framework's filter: its own messages, only framed here.
      while (pos_ < frame_.size() - 1) take(1);
      end();
      return "filter message";
    }
    const auto k = kind_.find(entity);
    if (k == kind_.end())
      throw Refused("a message to the unannounced id " + std::to_string(entity));
    for (const Row& r : rows()) {
      if (r.kind != k->second || r.attr != attr) continue;
      // The id has matched, so a differing header is an error in this row and not a reason to try
      // the next one. It is checked before the items are read.
      if (flag != r.flag || word1 != 0 || word2 != r.word2 || flag2 != 0)
        throw Refused(std::string("the header of ") + r.name + " with other words");
      std::string line = k->second + " " + r.name;
      for (const Item i : r.items) line += " " + item(i);
      end();
      if (r.word2 == 0x97) namedChildren.insert(lastRef_);
      return line;
    }
    throw Refused("attribute " + std::to_string(attr) + " in no row of the " + k->second);
  }

  // Reads an announcement and files the new id: a listed kind goes to kind_, a filter to outside_,
  // and other types are refused. Later messages to the id are judged by where it was filed.
  std::string orphan() {
    token(0x20, "the type section");
    std::vector<std::string> names;
    while (pos_ < frame_.size() && frame_[pos_] == 0x12) names.push_back(item(Item::string));
    token(0x23, "section 3");
    // Section 3 is the runtime's creation data: the entity's name, or nothing.
    std::string name;
    if (pos_ < frame_.size() && frame_[pos_] == 0x12) name = item(Item::string);
    token(0x24, "section 4");
    // The id is read by hand because item() would refuse it: it isn't in known_ until this message
    // has been read to its end.
    token(0x13, "the entity's id");
    const std::uint64_t id = be(take(8));
    end();
    known_.insert(id);
    const auto k = kinds().find(names);
    if (k != kinds().end()) {
      kind_[id] = k->second;
      return "announced " + k->second + " " + name;
    }
    if (names.empty() || names[0] != "Cli::Session::AttributeFilter")
      throw Refused("an orphan of the types " + (names.empty() ? "" : names[0]));
    outside_.insert(id);
    return "announced filter";
  }

  // Makes an entity known as a target of references without giving it a kind, so a message sent to
  // it is still refused. As in orphan(), the id is read without item() since it is new here. The
  // first string is read just to get past it.
  std::string reference() {
    token(0x13, "a reference");
    const std::uint64_t id = be(take(8));
    const std::string type = item(Item::string);
    const std::string full = item(Item::string);
    end();
    known_.insert(id);
    return "reference " + full;
  }

  std::span<const std::uint8_t> frame_;
  std::size_t pos_ = 0;
  std::uint64_t lastRef_ = 0;
  // Ids that a reference item may name: the announced ones and those introduced by reference().
  std::set<std::uint64_t> known_;
  std::map<std::uint64_t, std::string> kind_;
  std::set<std::uint64_t> outside_;
};

// ---- The capture

// A sending output with nothing behind it: what the adapters write stays
// there until taken. The same bytes go to a receiver of the library.
struct Capture {
  // Two ends: demux writes the origin's stream to out, and rdemux applies to the mirror what
  // take() feeds into rin. The orphan handler keeps the CopyHandlerDir that arrives, which gives
  // the tests the receiver's tree.
  Capture() {
    out = new Log::Out;
    in = new Log::In;
    demux = new Log::Demux(out.get(), in.get(), true);
    rout = new Log::Out;
    rin = new Log::In;
    rdemux = new Log::Demux(rout.get(), rin.get(), false);
    rdemux->orphanHandlerIs([this](const Ptr<Orv::Entity>& e, const auto&) {
      if (auto d = Orv::ptrCast<CopyHandlerDir>(e)) mirror = d;
    });
  }
  // The destructor's body runs before the members are released, so the channels whose raw pointers
  // the demuxers were given still exist here.
  ~Capture() {
    demux->clear();
    rdemux->clear();
  }
  // The lines of what was written since the last take, which the receiver applies.
  std::vector<std::string> take() {
    // Copied before consumed() gives the bytes up, since both the row reader and the receiver
    // still need them.
    const std::vector<std::uint8_t> bytes(out->pending().begin(), out->pending().end());
    out->consumed(bytes.size());
    std::vector<std::string> lines;
    try {
      lines = reader.read(bytes);
    } catch (const Refused& r) {
      // A refusal fails the test but doesn't stop it: lines stays empty, and the receiver still
      // gets the bytes.
      ADD_FAILURE() << "the rows' reader refused the stream: " << r.what();
    }
    rin->feed(bytes);
    while (rin->nextFrame()) EXPECT_NO_THROW(rdemux->handleFrame());
    return lines;
  }
  Ptr<Log::Out> out, rout;
  Ptr<Log::In> in, rin;
  Ptr<Log::Demux> demux, rdemux;
  RowReader reader;
  Ptr<CopyHandlerDir> mirror;
};

// A set, so origin and mirror compare equal whatever order their names are held in.
std::set<std::string> copiedOf(const Cli::Session::EntityCopyHandler& h) {
  std::set<std::string> s;
  for (const auto& n : h.copiedNames()) s.insert(n.stringValue());
  return s;
}
// Takes the indices alone; the contents of the entries are not compared.
std::set<std::uint32_t> indicesOf(const Cli::Session::EntityCopyHandler& h) {
  std::set<std::uint32_t> s;
  for (const auto& [i, e] : h.postAttributeCopies()) s.insert(i);
  return s;
}
std::size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  // rfind(prefix, 0) can match only at the start of the line, and the comparison adds 1 or 0.
  for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
  return n;
}

TEST(CopyStreamRows, AStreamedTreeAndItsChangesReadAsTheRowsWriteThem) {
  Capture c;
  Ptr<CopyHandlerDir> dir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  Ptr<EthPhyIntfConfigDirCopyHandler> h = dir->configDirCopyHandlerIs();
  Ptr<Orv::Dir> slices = new Orv::Dir("configSlices");
  Ptr<Orv::Dir> dest = new Orv::Dir("dest");
  h->intfConfigSliceDirIs(slices);
  h->filteredAttributeIs()->excludedIs("description");
  h->filteredAttribute()->excludedIs("mtu");
  h->copiedIs("Linecard3");
  h->copiedIs("Linecard4");
  h->externalDestIs(dest);
  h->postAttributeCopyEnq(dest, slices, "/Sysdb/x", "description");
  // Null here exercises an entry with an entity left out; item() accepts id 0 for it.
  h->postAttributeCopyEnq(dest, nullptr, "/Sysdb/y", "mtu");

  // The first stream.
  dir->orvNboAttrLogSaIs(Log::kNotificationMask, 0, c.out.get(), nullptr);
  std::vector<std::string> lines = c.take();
  EXPECT_EQ(count(lines, "announced container ethIntfCopy"), 1u);
  EXPECT_EQ(count(lines, "announced handler"), 1u);
  EXPECT_EQ(count(lines, "announced filter"), 1u);
  EXPECT_EQ(count(lines, "handler copied Linecard"), 2u) << "one name a message";
  // The space at the end keeps "postAttributeCopyMetadata" lines out of the count. Removal lines
  // would still match, so the next check shows that both are real entries.
  EXPECT_EQ(count(lines, "handler postAttributeCopy "), 2u);
  EXPECT_EQ(count(lines, "handler postAttributeCopy removed"), 0u) << "a fresh peer holds none";
  EXPECT_EQ(count(lines, "handler intfConfigSliceDir #"), 1u);
  ASSERT_TRUE(c.mirror && c.mirror->configDirCopyHandler());
  // Held for the whole test, so the steps below compare the same mirrored handler after each
  // change.
  Ptr<EthPhyIntfConfigDirCopyHandler> m = c.mirror->configDirCopyHandler();
  EXPECT_EQ(copiedOf(*m), copiedOf(*h));
  EXPECT_EQ(indicesOf(*m), indicesOf(*h));
  ASSERT_TRUE(m->intfConfigSliceDir() && m->filteredAttribute());
  EXPECT_EQ(m->filteredAttribute()->excludedCount(), 2u);

  // Changes, each read and applied on its own.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> expected;  // prefixes of the lines, in order
  };
  // The steps build on each other and must stay in this order. Adding "Linecard5" to the two names
  // gives one removal line and three name lines, as the set is sent whole. A dropped directory has
  // no removal row and is sent as the null reference "#0". A new filter must be announced before
  // the handler's row can refer to it.
  const std::vector<Step> steps = {
      {"a name added: the set again",
       [&] { h->copiedIs("Linecard5"); },
       {"handler copied removed", "handler copied Linecard", "handler copied Linecard",
        "handler copied Linecard"}},
      {"the oldest copy done",
       [&] { h->postAttributeCopyDeq(); },
       {"handler postAttributeCopy removed 0", "handler postAttributeCopyMetadata"}},
      {"the set forgotten", [&] { h->copiedDel(); }, {"handler copied removed"}},
      {"the directory dropped",
       [&] { h->intfConfigSliceDirIs(nullptr); },
       {"handler intfConfigSliceDir #0"}},
      {"the filter removed",
       [&] { h->filteredAttributeDel(); },
       {"handler filteredAttribute removed"}},
      {"a new filter",
       [&] { h->filteredAttributeIs()->excludedIs("speed"); },
       {"announced filter", "filter message", "handler filteredAttribute #", "filter message"}},
      {"the handler removed",
       [&] { dir->configDirCopyHandlerDel(); },
       {"container configDirCopyHandler removed"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    lines = c.take();
    // Must be an ASSERT: the loop below indexes s.expected by the position in lines.
    ASSERT_EQ(lines.size(), s.expected.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind(s.expected[i], 0), 0u) << lines[i];
    // After the last step the origin has no handler, and there is nothing left to compare.
    if (dir->configDirCopyHandler()) {
      EXPECT_EQ(copiedOf(*m), copiedOf(*h));
      EXPECT_EQ(indicesOf(*m), indicesOf(*h));
      // The negations compare presence alone, as the two sides hold different objects.
      EXPECT_EQ(!m->intfConfigSliceDir(), !h->intfConfigSliceDir());
      EXPECT_EQ(!m->filteredAttribute(), !h->filteredAttribute());
    }
  }
  EXPECT_FALSE(c.mirror->configDirCopyHandler());
  // Every entity streamed by the session framework was placed by a child-present row.
  for (const std::uint64_t id : c.reader.outside()) EXPECT_TRUE(c.reader.namedChildren.count(id));
}

// The reader is no looser than the rows: the forms they do not name are refused.
TEST(CopyStreamRows, TheReaderRefusesWhatNoRowNames) {
  Capture c;
  Ptr<CopyHandlerDir> dir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  dir->configDirCopyHandlerIs();
  dir->orvNboAttrLogSaIs(Log::kNotificationMask, 0, c.out.get(), nullptr);
  // Lets c.reader learn the handler's id; without it the cases below would be refused as messages
  // to an unannounced id.
  c.take();
  const std::uint64_t handler = c.demux->entityId(dir->configDirCopyHandler().get());
  struct Case {
    const char* what;
    Log::MsgHeader h;
    std::function<void(Log::Out&)> items;
    std::string refusal;
  };
  // Each case breaks one rule and should get past the checks before it. With two names, "a" fills
  // offsets 23 to 28, so the second string's token stands at 29, where the end token is due. The
  // removal puts a 1 in its header and sends no item, so it fails at the header.
  const std::vector<Case> cases = {
      {"two names in one copied message",
       {handler, 0x183},
       [](Log::Out& o) { o.string("a"), o.string("b"); },
       "expected the end token"},
      {"a postAttributeCopy removal without its index",
       {handler, 0xfffffe79, 0, 0, 1, 0},
       [](Log::Out&) {},
       "the header of postAttributeCopy removed with other words"},
      {"an attribute in no row", {handler, 0x188}, [](Log::Out&) {}, "in no row of the handler"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Ptr<Log::Out> o = new Log::Out;
    o->msgBegin(k.h);
    k.items(*o);
    o->msgEnd();
    // A copy knows the announced ids, yet leaves c.reader as it was for the next case.
    RowReader r = c.reader;
    try {
      r.read(o->pending());
      ADD_FAILURE() << "read without a refusal";
    } catch (const Refused& e) {
      // Checks the reason too, since a refusal for some other cause would not prove the rule under
      // test.
      EXPECT_NE(std::string(e.what()).find(k.refusal), std::string::npos) << e.what();
    }
  }
}

// Only the attributes' own ids name a hook; the removal id of postAttributeCopy
// runs that attribute's, every other removal id none.
TEST(CopyStreamRows, DoNotificationRunsTheHooksTheIdsName) {
  Capture c;
  Ptr<CopyHandlerDir> dir = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  Ptr<EthPhyIntfConfigDirCopyHandler> h = dir->configDirCopyHandlerIs();
  h->copiedIs("Linecard3");
  h->postAttributeCopyEnq(nullptr, nullptr, "/Sysdb/x", "mtu");
  dir->orvNboAttrLogSaIs(Log::kNotificationMask, 0, c.out.get(), nullptr);
  // Empties the output of the first stream, so that each case sees just what its own notification
  // wrote.
  c.take();
  Ptr<Orv::Entity::OrvNboAttrLogSa> dsa = dir->orvNboAttrLogSa(c.out.get());
  Ptr<Orv::Entity::OrvNboAttrLogSa> hsa = h->orvNboAttrLogSa(c.out.get());
  struct Case {
    // A raw pointer: dsa and hsa above keep the objects alive while the cases run.
    Orv::Entity::OrvNboAttrLogSa* sa;
    Orv::AttributeId id;
    std::vector<std::string> expected;
  };
  // Nothing is changed between the cases, so the lines show the current state: the one name after
  // its removal line, the entry with index 0, and a removal for the filter that was never set. An
  // empty list means that the id must write nothing.
  const std::vector<Case> cases = {
      {hsa.get(), 0x183, {"handler copied removed", "handler copied Linecard3"}},
      {hsa.get(), 0xfffffe7d, {}},
      {hsa.get(), 0x187, {"handler postAttributeCopy 0"}},
      {hsa.get(), 0xfffffe79, {"handler postAttributeCopy 0"}},
      {hsa.get(), 0x203, {"handler filteredAttribute removed"}},
      {hsa.get(), 0xfffffdfd, {}},
      {hsa.get(), 0x999, {}},
      {dsa.get(), 0x102, {"container configDirCopyHandler #"}},
      {dsa.get(), 0xfffffefe, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << k.id);
    k.sa->doNotification(k.id);
    const std::vector<std::string> lines = c.take();
    // Also covers the ids that run no hook: with nothing expected, a single line written fails
    // here.
    ASSERT_EQ(lines.size(), k.expected.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind(k.expected[i], 0), 0u) << lines[i];
  }
}

}  // namespace
