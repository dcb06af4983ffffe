/*
 * Encodes and decodes length-prefixed binary messages, and holds interface states in an
 * open-addressed hash table that never grows. A writer opens a frame, which leaves its length
 * blank, appends tagged items and closes it, which fills the length in. A reader goes the other
 * way: received bytes are appended to a FrameBuffer, next() cuts out whole frames, and a read
 * function walks the payload with a Cursor, from begin token to end token, before checking the
 * values. Malformed input throws WireError, while arguments a writer cannot honour throw
 * std::invalid_argument. Frames view the buffer's own bytes, so each must be read before more
 * bytes are appended.
 */
#include "FloorWire.h"

#include <cstring>

namespace Bench {

namespace Wire {

namespace {

// Each item starts with one of these tags: a word32 takes 5 bytes (tag and value), a string 5
// bytes plus its text (tag, length, text). The size sums in ViewWriter::row and pad rely on this.
constexpr std::uint8_t kTokenBegin = 1, kTokenEnd = 3, kTokenWord32 = 0x10, kTokenString = 0x12;

// Most significant byte first, whatever the host's byte order; get32 is the inverse.
void put32(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 24));
  b.push_back(static_cast<std::uint8_t>(v >> 16));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

std::uint32_t get32(const std::uint8_t* p) noexcept {
  // Widened before the shift, since a byte promoted to int could overflow into the sign bit at 24.
  // The caller must have checked that 4 bytes are there.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// A frame's length (patched by close), the header of a runtime data
// message with attribute attr, and the begin token.
std::size_t open(Bytes& b, std::uint32_t attr) {
  // An offset rather than a pointer, so it stays good when the buffer reallocates as items are
  // added. It also lets a frame follow others already in b.
  const std::size_t start = b.size();
  put32(b, 0);
  put32(b, 0);
  put32(b, 1);  // entity id 1, as a u64
  put32(b, attr);
  b.push_back(1);  // flag: data
  put32(b, 0);
  put32(b, 0);
  b.push_back(0);
  b.push_back(kTokenBegin);
  return start;
}

void close(Bytes& b, std::size_t start) {
  b.push_back(kTokenEnd);
  // The length leaves out its own 4 bytes. A link frame has 22 header bytes, the begin token, two
  // word32 items of 5 bytes and the end token: body 34, 38 bytes in all.
  const std::uint32_t body = static_cast<std::uint32_t>(b.size() - start - 4);
  b[start] = static_cast<std::uint8_t>(body >> 24);
  b[start + 1] = static_cast<std::uint8_t>(body >> 16);
  b[start + 2] = static_cast<std::uint8_t>(body >> 8);
  b[start + 3] = static_cast<std::uint8_t>(body);
}

void word32(Bytes& b, std::uint32_t v) {
  b.push_back(kTokenWord32);
  put32(b, v);
}

void string(Bytes& b, std::string_view s) {
  b.push_back(kTokenString);
  put32(b, static_cast<std::uint32_t>(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

}  // namespace

void FrameBuffer::append(const std::uint8_t* data, std::size_t n) {
  // Consumed bytes are dropped here and not in next(), so frames taken in a row stay valid
  // together until the next append. A consumed prefix with data behind it is erased only once it
  // exceeds kMaxFrame, so that small reads don't each move the rest.
  if (at_ == bytes_.size()) {
    bytes_.clear();
    at_ = 0;
  } else if (at_ > kMaxFrame) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
  }
  bytes_.insert(bytes_.end(), data, data + n);
}

std::optional<Frame> FrameBuffer::next() {
  if (buffered() < 4) return std::nullopt;
  const std::uint8_t* p = bytes_.data() + at_;
  // The length is judged as soon as its 4 bytes are in, so an impossible one throws at once and
  // the buffer never waits for a body that large.
  const std::uint32_t body = get32(p);
  if (body > kMaxFrame)
    throw WireError("a frame of " + std::to_string(body) + " bytes, over 64 KiB");
  // The smallest message is a header with a begin and an end token.
  if (body < kHeaderSize + 2)
    throw WireError("a frame of " + std::to_string(body) + " bytes, shorter than a message");
  if (buffered() < 4 + std::size_t{body}) return std::nullopt;
  const std::uint8_t* h = p + 4;
  const std::uint32_t entityHi = get32(h), entityLo = get32(h + 4);
  // Accepts just the header that open() writes; the attribute at offset 8 is the one field that
  // varies.
  if (entityHi != 0 || entityLo != 1 || h[12] != 1 || get32(h + 13) != 0 || get32(h + 17) != 0 ||
      h[21] != 0)
    throw WireError("a frame that is not one of the server's messages");
  Frame f;
  f.attr = get32(h + 8);
  f.payload = std::span<const std::uint8_t>(h + kHeaderSize, body - kHeaderSize);
  at_ += 4 + std::size_t{body};
  return f;
}

// The payload still carries its begin token, which is consumed here, so the first read gets the
// first item.
Cursor::Cursor(std::span<const std::uint8_t> payload) : p_(payload) {
  if (byte() != kTokenBegin) throw WireError("a payload that does not begin with its token");
}

std::uint8_t Cursor::byte() {
  if (at_ >= p_.size()) throw WireError("a payload cut short");
  return p_[at_++];
}

std::uint32_t Cursor::be32() {
  // The subtraction cannot wrap, because at_ never passes the payload's size.
  if (p_.size() - at_ < 4) throw WireError("a payload cut short");
  const std::uint32_t v = get32(p_.data() + at_);
  at_ += 4;
  return v;
}

std::uint32_t Cursor::word32() {
  if (byte() != kTokenWord32) throw WireError("an item that is not the word32 expected");
  return be32();
}

std::string_view Cursor::string() {
  if (byte() != kTokenString) throw WireError("an item that is not the string expected");
  const std::uint32_t n = be32();
  // Compared with the bytes left rather than by adding n to at_, which keeps a huge n from
  // overflowing. The view returned points into the payload and copies nothing.
  if (n > kMaxString || n > p_.size() - at_)
    throw WireError("a string of " + std::to_string(n) + " bytes, over its bound or the frame");
  const std::string_view s(reinterpret_cast<const char*>(p_.data() + at_), n);
  at_ += n;
  return s;
}

void Cursor::end() {
  if (byte() != kTokenEnd) throw WireError("a payload with more items than its message has");
  if (at_ != p_.size()) throw WireError("bytes after a payload's end token");
}

// Peeks without consuming, for a message whose item is optional; end() must still be called.
bool Cursor::atEndToken() const noexcept { return at_ < p_.size() && p_[at_] == kTokenEnd; }

Hello readHello(const Frame& f) {
  if (f.attr != kHelloAttr) throw WireError("not a hello");
  Cursor c(f.payload);
  if (c.word32() != kVersion) throw WireError("a hello of another protocol version");
  Hello h;
  h.role = c.word32();
  h.name = c.string();
  h.ports = c.word32();
  // The counters' names: the floor makes no counters.
  const std::uint32_t counters = c.word32();
  // Bounds the loop before it runs on a count taken from the message. The names are read only to
  // get past them, as end() demands that nothing be left over.
  if (counters > 8) throw WireError("a hello of over 8 counters a port");
  for (std::uint32_t i = 0; i < counters; ++i) c.string();
  c.end();
  if (h.role != kRolePublisher && h.role != kRoleReader) throw WireError("a hello of another role");
  // Name and port count are checked for a publisher only; a reader may send any.
  if (h.role == kRolePublisher && (sliceSlot(h.name) == 0 || h.ports > kMaxPorts))
    throw WireError("a publisher's hello with a bad slice name or over 1024 ports");
  return h;
}

SliceStatus readSliceStatus(const Frame& f) {
  if (f.attr != kSliceStatusAttr) throw WireError("not a slice status");
  Cursor c(f.payload);
  SliceStatus s;
  s.intf = c.string();
  const std::uint32_t link = c.word32();
  c.end();
  if (link > 1) throw WireError("a slice status's link code over 1");
  s.up = link == 1;
  return s;
}

std::uint32_t readReply(const Frame& f) {
  if (f.attr != kReplyAttr) throw WireError("not a reply");
  Cursor c(f.payload);
  const std::uint32_t code = c.word32();
  // The text is dropped, but it must be well formed for the cursor to reach the end token.
  c.string();
  c.end();
  return code;
}

Bytes helloFrame(std::uint32_t role, std::string_view name, std::uint32_t ports) {
  Bytes b;
  const std::size_t at = open(b, kHelloAttr);
  word32(b, kVersion);
  word32(b, role);
  string(b, name);
  word32(b, ports);
  // No counters, so no names follow.
  word32(b, 0);
  close(b, at);
  return b;
}

Bytes sliceStatusFrame(std::string_view intf, bool up) {
  Bytes b;
  const std::size_t at = open(b, kSliceStatusAttr);
  string(b, intf);
  word32(b, up ? 1 : 0);
  close(b, at);
  return b;
}

Bytes replyFrame(std::uint32_t code, std::string_view text) {
  Bytes b;
  const std::size_t at = open(b, kReplyAttr);
  word32(b, code);
  string(b, text);
  close(b, at);
  return b;
}

// Appends one row, starting a new frame when the open one is full. The caller must flush() after
// the last row: until then the frame has a zero length and no end token.
void ViewWriter::row(std::string_view intf, std::string_view slice, std::uint32_t link) {
  const bool present = link != kLinkNone;
  // Must equal what the writes below add: two strings, four words and, with a config, "Korvo" in
  // 10 bytes. Ethernet3/7 in Linecard3 takes 16 + 14 + 20 + 10 = 60. The limits are tested only
  // against an open frame, so a new frame takes its first row whatever its size.
  const std::size_t bytes = 5 + intf.size() + 5 + slice.size() + 4 * 5 + (present ? 10 : 0);
  if (open_ && (rows_ == kMaxViewRows || out_.size() - start_ + bytes > kMaxViewBytes)) flush();
  if (!open_) {
    start_ = open(out_, kViewReplyAttr);
    word32(out_, 0);
    open_ = true;
    rows_ = 0;
  }
  string(out_, intf);
  string(out_, slice);
  word32(out_, link);
  word32(out_, 0);                // speed: auto
  word32(out_, present ? 1 : 2);  // admin: enabled, or no config
  word32(out_, present ? 1 : 0);
  if (present) string(out_, "Korvo");
  ++rows_;
}

void ViewWriter::flush() {
  // Without any row there is no frame to close, and nothing is written.
  if (!open_) return;
  close(out_, start_);
  open_ = false;
}

namespace {

// The filler string that brings a frame opened at start to body bytes once
// closed (a string item: 5 bytes and its text; then the end token).
void pad(Bytes& b, std::size_t start, std::size_t body) {
  // With an id and a kind written, a departure stands at 33 bytes, 34 with the end token; for a
  // body of 64 the filler is 64 - 34 - 5 = 25 dots. A body of exactly now + 5 gets an empty
  // string.
  const std::size_t now = b.size() - start - 4 + 1;  // with the end token
  if (body < now + 5) throw std::invalid_argument("a floor frame too short for its items");
  string(b, std::string(body - now - 5, '.'));
}

}  // namespace

// Ports stay at or below 1024, so they never reach into the slot's part: slot 3, port 7 is 6151,
// and 6151 / 2048 and 6151 % 2048 give 3 and 7 back.
std::uint32_t rowId(std::uint32_t slot, std::uint32_t port) noexcept { return slot * 2048 + port; }

std::string rowIntf(std::uint32_t id) {
  const std::uint32_t slot = id / 2048, port = id % 2048;
  // An empty result marks an id that no interface has; readPush relies on it to refuse such ids in
  // link changes and departures.
  if (slot == 0 || slot > 999 || port == 0 || port > kMaxPorts) return {};
  return portIntf(slot, port);
}

void rowFrame(Bytes& out, std::string_view intf, std::uint32_t id, std::uint32_t slot,
              std::uint32_t what, std::uint32_t link, std::size_t body) {
  const std::size_t at = open(out, kRowAttr);
  string(out, intf);
  word32(out, id);
  word32(out, slot);
  word32(out, what);
  word32(out, link);
  pad(out, at, body);
  close(out, at);
}

void fillFrame(Bytes& out, std::size_t body) {
  // kFillEmpty asks for a frame without items; other sizes need room for the filler string.
  if (body != kFillEmpty && body < kFillBody)
    throw std::invalid_argument("a fill frame of " + std::to_string(body) + " bytes");
  const std::size_t at = open(out, kFillAttr);
  if (body != kFillEmpty) pad(out, at, body);
  close(out, at);
}

void linkFrame(Bytes& out, std::uint32_t id, std::uint32_t link) {
  const std::size_t at = open(out, kLinkAttr);
  word32(out, id);
  word32(out, link);
  close(out, at);
}

void goneFrame(Bytes& out, std::uint32_t id, std::uint32_t what, std::size_t body) {
  const std::size_t at = open(out, kGoneAttr);
  word32(out, id);
  word32(out, what);
  pad(out, at, body);
  close(out, at);
}

Push readPush(const Frame& f) {
  Push p;
  p.attr = f.attr;
  Cursor c(f.payload);
  switch (f.attr) {
    case kRowAttr:
      p.intf = c.string();
      p.id = c.word32();
      p.slot = c.word32();
      p.what = c.word32();
      p.link = c.word32();
      c.string();
      // The row says the same thing three ways, and they must agree: id 6151 goes with Ethernet3/7
      // and slot 3.
      if (p.what > kConfigRow || p.link > kLinkUp || rowIntf(p.id) != p.intf ||
          p.slot != p.id / 2048)
        throw WireError("a row whose id, slot, kind or link does not hold");
      break;
    case kFillAttr:
      // A fill frame may hold no item at all, so the string is read only if one is there.
      if (!c.atEndToken()) c.string();
      break;
    case kLinkAttr:
      p.id = c.word32();
      p.link = c.word32();
      if (p.link > kLinkUp || rowIntf(p.id).empty())
        throw WireError("a link change of an unknown id or a link code over 1");
      break;
    case kGoneAttr:
      p.id = c.word32();
      p.what = c.word32();
      c.string();
      if (p.what > kConfigRow || rowIntf(p.id).empty())
        throw WireError("a departure of an unknown id or kind");
      break;
    default:
      throw WireError("not one of the floor's pushes");
  }
  // Reached by every accepted kind, so extra items or trailing bytes are refused in one place.
  c.end();
  return p;
}

std::string portIntf(std::uint32_t slot, std::uint32_t port) {
  return "Ethernet" + std::to_string(slot) + "/" + std::to_string(port);
}

// Slots 1 and 2 are named by their bare digit, 3 to 999 as Linecard3 to Linecard999; other names
// give 0, including Linecard2. Refusing a leading zero leaves one name per slot, and the
// three-digit limit rules out overflow.
std::uint32_t sliceSlot(std::string_view slice) noexcept {
  if (slice == "1" || slice == "2") return static_cast<std::uint32_t>(slice[0] - '0');
  constexpr std::string_view prefix = "Linecard";
  if (!slice.starts_with(prefix)) return 0;
  const std::string_view digits = slice.substr(prefix.size());
  if (digits.empty() || digits.size() > 3 || digits[0] == '0') return 0;
  std::uint32_t slot = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    slot = slot * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return slot >= 3 ? slot : 0;
}

}  // namespace Wire

FlatView::FlatView(std::size_t capacity) {
  // A power of two, so that mask_ can replace a modulo, and at least twice the capacity: 100
  // interfaces get 256 entries. Staying at most half full guarantees the free entry that ends each
  // probe.
  std::size_t n = 16;
  while (n < 2 * capacity) n *= 2;
  table_.resize(n);
  mask_ = n - 1;
}

std::size_t FlatView::home(std::string_view intf) const noexcept {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (const char c : intf) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  // The mask keeps only low bits, so higher ones are folded in first.
  return static_cast<std::size_t>(h ^ (h >> 29)) & mask_;
}

// Inserts or updates, and returns whether anything changed.
bool FlatView::set(std::string_view intf, std::uint32_t slot, std::uint32_t link) {
  // An empty name marks a free entry, so it cannot be a key.
  if (intf.empty()) throw std::invalid_argument("FlatView: an empty interface id");
  for (std::size_t i = home(intf);; i = (i + 1) & mask_) {
    Entry& e = table_[i];
    if (e.intf.empty()) {
      // Checked only when adding, so a known interface can be updated even in a full table.
      if (2 * (size_ + 1) > table_.size())
        throw std::length_error("FlatView: more interfaces than it was reserved for");
      e.intf.assign(intf);
      e.slot = slot;
      e.link = link;
      ++size_;
      return true;
    }
    if (e.intf == intf) {
      if (e.slot == slot && e.link == link) return false;
      e.slot = slot;
      e.link = link;
      return true;
    }
  }
}

// Probes from the home entry to the first free one. The pointer is into the table, and a later
// erase may clear or refill that entry.
const FlatView::Entry* FlatView::find(std::string_view intf) const {
  if (intf.empty()) return nullptr;
  for (std::size_t i = home(intf);; i = (i + 1) & mask_) {
    const Entry& e = table_[i];
    if (e.intf.empty()) return nullptr;
    if (e.intf == intf) return &e;
  }
}

bool FlatView::erase(std::string_view intf) {
  const Entry* found = find(intf);
  if (!found) return false;
  std::size_t hole = static_cast<std::size_t>(found - table_.data());
  // Merely emptying the entry would cut the run in two, and find() would stop here before reaching
  // entries that had probed past it.
  table_[hole].intf.clear();
  --size_;
  // Backward shift: move up every later entry of the run that may fill the hole.
  for (std::size_t i = (hole + 1) & mask_; !table_[i].intf.empty(); i = (i + 1) & mask_) {
    // An entry may not move ahead of its home. With the hole at 5 and the entry at 7, home 4 moves
    // and home 6 stays. Across the end of a 16-entry table, with the hole at 15 and the entry at
    // 1, home 14 moves and home 0 stays.
    const std::size_t h = home(table_[i].intf);
    // The entry at i may move to hole when hole lies cyclically in [h, i).
    const bool movable = hole <= i ? (h <= hole || h > i) : (h <= hole && h > i);
    if (!movable) continue;
    table_[hole] = std::move(table_[i]);
    // A moved-from string need not be empty, and this entry must read as free; it becomes the next
    // hole to fill.
    table_[i].intf.clear();
    hole = i;
  }
  return true;
}

}  // namespace Bench
