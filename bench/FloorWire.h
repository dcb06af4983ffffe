// The cross-process floor's wire and state: the server's frames (a u32
// big-endian length, the 22-byte message header, then begin, items and end,
// Orv/NboAttrLog/Wire.h) written and read by hand, without the attribute log,
// and the flat table of interfaces the floor applies them into. The floor's
// slices send the very frames a korvo-server client sends, its server pushes
// frames shaped as the server's mounts send them (or view rows in the
// server's view-reply layout), and every frame from a peer is checked whole
// before any of it is applied.
//
//   Bench::Wire::Bytes hello = Bench::Wire::helloFrame(1, "Linecard3", 64);
//   Bench::Wire::FrameBuffer in;  in.append(data, n);
//   while (auto f = in.next()) { Bench::Wire::Cursor c(f->payload); ... }  // raises WireError
//   Bench::FlatView v(1 << 14);  v.set("Ethernet3/1", 3, Bench::Wire::kLinkUp);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Bench {

namespace Wire {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kMaxFrame = 64 * 1024;
inline constexpr std::size_t kHeaderSize = 22;
inline constexpr std::size_t kMaxString = 4 * 1024;
// A view frame stops short of this many payload bytes or rows, as the server's does.
inline constexpr std::size_t kMaxViewBytes = kMaxFrame - 1024;
inline constexpr std::size_t kMaxViewRows = 1024;
inline constexpr std::uint32_t kMaxPorts = 1024;

inline constexpr std::uint32_t kHelloAttr = 0x4b00;
inline constexpr std::uint32_t kSliceStatusAttr = 0x4b03;
inline constexpr std::uint32_t kReplyAttr = 0x4b80;
inline constexpr std::uint32_t kViewReplyAttr = 0x4b82;
inline constexpr std::uint32_t kVersion = 3;
inline constexpr std::uint32_t kRolePublisher = 1;
inline constexpr std::uint32_t kRoleReader = 2;
inline constexpr std::uint32_t kLinkDown = 0, kLinkUp = 1, kLinkNone = 2;

// A frame or an item that breaks the layout; the text says what broke.
class WireError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Frame {
  std::uint32_t attr = 0;
  std::span<const std::uint8_t> payload;  // from the begin token to the end token
};

// Bytes received, split into whole frames. A frame's length is checked
// against kMaxFrame and the header's size before its bytes are awaited.
class FrameBuffer {
 public:
  void append(const std::uint8_t* data, std::size_t n);
  // The next whole frame (valid until the next append or next), or none yet.
  // Raises WireError for a length out of bounds or a header that is not one
  // of the runtime's data messages (entity 1, flag 1, words 0).
  std::optional<Frame> next();
  std::size_t buffered() const noexcept { return bytes_.size() - at_; }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

// Reads a payload's items in order; each raises WireError on a wrong token
// or bytes past the end.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> payload);  // reads the begin token
  std::uint32_t word32();
  std::string_view string();
  void end();  // the end token, and nothing after it
  bool atEndToken() const noexcept;

 private:
  std::uint8_t byte();
  std::uint32_t be32();
  std::span<const std::uint8_t> p_;
  std::size_t at_ = 0;
};

struct Hello {
  std::uint32_t role = 0;
  std::string name;
  std::uint32_t ports = 0;
};
// Each reads a whole frame's payload and checks it.
Hello readHello(const Frame& f);
struct SliceStatus {
  std::string intf;
  bool up = false;
};
SliceStatus readSliceStatus(const Frame& f);
// The reply's code (0 accepted).
std::uint32_t readReply(const Frame& f);

// One row of the view as the floor pushes it: a present interface, or one
// whose status went (link kLinkNone).
struct Row {
  std::string_view intf;
  std::string_view slice;
  std::uint32_t link = kLinkNone;
};
// Calls each(row) for every row of a view frame, after checking the whole frame.
template <class Each>
void readViewRows(const Frame& f, Each&& each);

// Frames as a korvo-server client sends them, and the server's reply.
Bytes helloFrame(std::uint32_t role, std::string_view name, std::uint32_t ports);
Bytes sliceStatusFrame(std::string_view intf, bool up);
Bytes replyFrame(std::uint32_t code, std::string_view text);

// View frames in the server's view-reply layout (more = 0; a present row
// carries speed 0, admin enabled and the agent's own request "Korvo", a gone
// one admin none and no requestor), each closed at kMaxViewRows rows or
// kMaxViewBytes and appended to out.
class ViewWriter {
 public:
  explicit ViewWriter(Bytes& out) : out_(out) {}
  ~ViewWriter() { flush(); }
  ViewWriter(const ViewWriter&) = delete;
  ViewWriter& operator=(const ViewWriter&) = delete;
  void row(std::string_view intf, std::string_view slice, std::uint32_t link);
  void flush();  // closes the open frame, if any

 private:
  Bytes& out_;
  std::size_t start_ = 0;  // the open frame's first byte
  std::size_t rows_ = 0;
  bool open_ = false;
};

// The floor's pushes, shaped as the server's mount traffic is: the server
// sends each interface's status and config as several frames (an
// announcement, its values, its entry), so the floor sends as many frames of
// the same sizes, one of them carrying the row and the others filler. A row
// names its interface and the id later frames use for it (rowId); a link
// change and a departure carry the id only, as the server's value and
// removal frames carry an entity id.
inline constexpr std::uint32_t kRowAttr = 0x4b90;
inline constexpr std::uint32_t kFillAttr = 0x4b91;
inline constexpr std::uint32_t kLinkAttr = 0x4b92;
inline constexpr std::uint32_t kGoneAttr = 0x4b93;
inline constexpr std::uint32_t kStatusRow = 0, kConfigRow = 1;
// The smallest body (header and payload, not the length) of each; a fill
// frame is kFillEmpty or at least kFillBody.
inline constexpr std::size_t kRowBody = 54, kLinkBody = 34, kGoneBody = 39;
inline constexpr std::size_t kFillEmpty = 24, kFillBody = 29;

// slot * 2048 + port: an interface's id on the floor's wire.
std::uint32_t rowId(std::uint32_t slot, std::uint32_t port) noexcept;
// The interface of an id, or an empty string for one no interface has.
std::string rowIntf(std::uint32_t id);

// Each appends one frame of the given body size to out; raises
// std::invalid_argument for a size the frame cannot take.
void rowFrame(Bytes& out, std::string_view intf, std::uint32_t id, std::uint32_t slot,
              std::uint32_t what, std::uint32_t link, std::size_t body);
void fillFrame(Bytes& out, std::size_t body);
void linkFrame(Bytes& out, std::uint32_t id, std::uint32_t link);
void goneFrame(Bytes& out, std::uint32_t id, std::uint32_t what, std::size_t body);

// One pushed frame, checked whole: a row (intf, id, slot, what, link), a
// link change (id, link), a departure (id, what), or filler.
struct Push {
  std::uint32_t attr = 0;
  std::string_view intf;
  std::uint32_t id = 0, slot = 0, what = 0, link = kLinkNone;
};
Push readPush(const Frame& f);

// "Ethernet<slot>/<port>".
std::string portIntf(std::uint32_t slot, std::uint32_t port);
// The slot of "1", "2" or "Linecard3".."Linecard999"; 0 for any other name.
std::uint32_t sliceSlot(std::string_view slice) noexcept;

}  // namespace Wire

// The floor's state: interface id -> (slice slot, link), in one
// open-addressing table reserved for the chassis (linear probing, erase by
// backward shift, so no tombstone lengthens a probe). Raises
// std::length_error when it would be more than half full.
class FlatView {
 public:
  struct Entry {
    std::string intf;  // empty: a free slot
    std::uint32_t slot = 0;
    std::uint32_t link = Wire::kLinkNone;
  };
  explicit FlatView(std::size_t capacity);
  // Sets the entry; false when it held those values already.
  bool set(std::string_view intf, std::uint32_t slot, std::uint32_t link);
  bool erase(std::string_view intf);
  const Entry* find(std::string_view intf) const;
  std::size_t size() const noexcept { return size_; }
  template <class Each>
  void forEach(Each&& each) const {
    for (const Entry& e : table_)
      if (!e.intf.empty()) each(e);
  }

 private:
  std::size_t home(std::string_view intf) const noexcept;
  std::vector<Entry> table_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

template <class Each>
void Wire::readViewRows(const Frame& f, Each&& each) {
  if (f.attr != kViewReplyAttr) throw WireError("not a view frame");
  // Checked whole first, then applied.
  std::vector<Row> rows;
  Cursor c(f.payload);
  if (c.word32() > 1) throw WireError("a view frame's more flag over 1");
  while (!c.atEndToken()) {
    if (rows.size() == kMaxViewRows) throw WireError("a view frame of over 1024 rows");
    Row r;
    r.intf = c.string();
    r.slice = c.string();
    r.link = c.word32();
    if (r.link > kLinkNone) throw WireError("a view row's link code over 2");
    c.word32();  // speed
    if (c.word32() > 2) throw WireError("a view row's admin code over 2");
    const std::uint32_t requestors = c.word32();
    if (requestors > 32) throw WireError("a view row of over 32 requestors");
    for (std::uint32_t i = 0; i < requestors; ++i) c.string();
    rows.push_back(r);
  }
  c.end();
  for (const Row& r : rows) each(r);
}

}  // namespace Bench
