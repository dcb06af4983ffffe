// The attribute log's streams: Out builds framed messages into a bounded
// buffer, In assembles frames from received bytes and reads them item by
// item, every read checked against the frame's remaining length first. The
// byte helpers they share are here too; both keep their fast paths inline.
//
//   Ptr<Out> out = new Out;
//   out->msgBegin({id, 0x102});  out->string("eth0");  out->msgEnd();
//   Ptr<In> in = new In;
//   in->feed(out->pending());
//   while (in->nextFrame()) { MsgHeader h = in->header(); in->token(tokenBegin); ... }
//
// An entity reference needs the connection's id table: Out and In name its
// demultiplexer (Orv/NboAttrLog/Demux.h) by pointer only.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "Orv/Assert.h"
#include "Orv/Entity.h"
#include "Orv/NboAttrLog/Wire.h"

namespace Orv::NboAttrLog {

class Demux;
class Connection;

namespace detail {

// A big-endian store of 4 or 8 bytes at p, one byte swap; returns p + N.
template <int N>
std::uint8_t* storeBe(std::uint8_t* p, std::uint64_t x) noexcept {
  static_assert(N == 4 || N == 8);
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  constexpr bool swap = std::endian::native == std::endian::little;
  if constexpr (N == 4) {
    const auto v = static_cast<std::uint32_t>(x);
    const std::uint32_t be = swap ? __builtin_bswap32(v) : v;
    std::memcpy(p, &be, 4);
  } else {
    const std::uint64_t be = swap ? __builtin_bswap64(x) : x;
    std::memcpy(p, &be, 8);
  }
  return p + N;
}

// The big-endian integer of 4 or 8 bytes at p, one byte swap.
template <int N>
std::uint64_t getBe(const std::uint8_t* p) noexcept {
  static_assert(N == 4 || N == 8);
  constexpr bool swap = std::endian::native == std::endian::little;
  if constexpr (N == 4) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return swap ? __builtin_bswap32(v) : v;
  } else {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return swap ? __builtin_bswap64(v) : v;
  }
}

// The header and the begin token at p (kHeaderSize + 1 bytes).
inline void storeHeader(std::uint8_t* p, const MsgHeader& h) noexcept {
  p = storeBe<8>(p, h.entityId);
  p = storeBe<4>(p, h.attrId);
  *p++ = h.flag;
  p = storeBe<4>(p, h.word1);
  p = storeBe<4>(p, h.word2);
  *p++ = h.flag2;
  *p = tokenBegin;
}

// A growable byte array whose appended bytes are written in place, not
// value-initialised first: the output's frames are built item by item.
class Bytes {
 public:
  // n more bytes at the end, to be written by the caller.
  std::uint8_t* grow(std::size_t n) {
    if (n > cap_ - size_) [[unlikely]]
      makeRoom(n);
    std::uint8_t* p = data_.get() + size_;
    size_ += n;
    return p;
  }
  void push(std::uint8_t b) { *grow(1) = b; }
  void append(std::span<const std::uint8_t> b) {
    if (!b.empty()) std::memcpy(grow(b.size()), b.data(), b.size());
  }
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    std::unique_ptr<std::uint8_t[]> d(new std::uint8_t[n]);
    if (size_) std::memcpy(d.get(), data_.get(), size_);
    data_ = std::move(d);
    cap_ = n;
  }
  // Drops the first n bytes (all when n is larger).
  void eraseFront(std::size_t n) noexcept {
    n = std::min(n, size_);
    if (n < size_) std::memmove(data_.get(), data_.get() + n, size_ - n);
    size_ -= n;
  }
  void clear() noexcept { size_ = 0; }
  // Keeps the first n bytes (n at most size()).
  void truncate(std::size_t n) noexcept { size_ = std::min(n, size_); }
  // Empty, with its memory given back.
  void release() noexcept {
    data_.reset();
    size_ = cap_ = 0;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<const std::uint8_t> view() const noexcept { return {data_.get(), size_}; }
  std::uint8_t* data() noexcept { return data_.get(); }

 private:
  // Out of line: the buffers reserve room up front, so grow rarely needs more.
  [[gnu::noinline]] void makeRoom(std::size_t n) { reserve(std::max(cap_ * 2, size_ + n)); }
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

// A token and its big-endian integer at the end of v, with one bound check.
template <int N>
void putItem(Bytes& v, Token t, std::uint64_t x) {
  std::uint8_t* p = v.grow(1 + N);
  *p = t;
  storeBe<N>(p + 1, x);
}

// A string item at the end of v, with one bound check (its length is the
// caller's to bound).
inline void putString(Bytes& v, std::string_view s) {
  std::uint8_t* p = v.grow(5 + s.size());
  *p = tokenString;
  storeBe<4>(p + 1, s.size());
  if (!s.empty()) std::memcpy(p + 5, s.data(), s.size());
}

}  // namespace detail

// p as a T, or null: the checked cast of the adapters and the reader. An
// object of exactly T (the usual case) is recognised by its type alone,
// without walking the class hierarchy.
template <class T, class From>
T* objectAs(From* p) noexcept {
  if (!p) return nullptr;
  if (typeid(*p) == typeid(T)) return static_cast<T*>(p);
  return dynamic_cast<T*>(p);
}

// The writing side: builds one message at a time and appends it, framed, to a
// bounded buffer that the connection drains into the socket.
//
//   out->msgBegin({id, 0x202});  out->entityRef(dir);  out->msgEnd();
class Out : public PtrInterface {
 public:
  explicit Out(std::size_t capacity = kDefaultOutCapacity, String8 peerName = "peer");

  // Room for one more whole frame.
  bool hasBufferSpace() const noexcept { return !closed_ && framed() + kMaxFrame <= capacity_; }
  // A flow-out may write its next attribute.
  bool flowOutMayContinue() const noexcept { return hasBufferSpace(); }
  bool closed() const noexcept { return closed_; }
  // Closes for good: later writes are dropped and nothing is buffered.
  void closedIs();
  const String8& peerName() const noexcept { return peerName_; }
  std::size_t capacity() const noexcept { return capacity_; }

  // Starts a message: its header and the begin token. Inline, so that a
  // header's constant fields are stored as constants.
  void msgBegin(const MsgHeader& h) {
    if (inMsg_) [[unlikely]]
      abandon();
    msgAt_ = buffer_.size();
    // Room for the length prefix, filled in by msgEnd, then the header.
    detail::storeHeader(buffer_.grow(4 + kHeaderSize + 1) + 4, h);
    inMsg_ = true;
  }
  void word32(std::uint32_t v);
  void word64(std::uint64_t v);
  // Inline, with one bound check for the token, the length and the bytes.
  void string(std::string_view s) {
    if (s.size() > kMaxString) [[unlikely]]
      stringRefused(s.size());
    detail::putString(buffer_, s);
  }
  // The entity's id on this connection (0 for none); an entity the peer does
  // not know yet is announced by a reference announcement first.
  void entityRef(const Entity* e) {
    if (e) return entityRefBound(e);
    detail::putItem<8>(buffer_, tokenEntityRef, 0);
  }
  // The same when e's id on this connection is already known (its adapter's,
  // 0 for none): written without looking the entity up.
  void entityRef(const Entity* e, std::uint64_t knownId) {
    if (!knownId) return entityRef(e);
    ORV_ASSERT(boundUnder(e, knownId), "an entity referenced by an id it is not bound under");
    detail::putItem<8>(buffer_, tokenEntityRef, knownId);
  }
  // A section token; any other token is refused.
  void section(Token t) {
    if (t != tokenTypeSection && t != tokenSection3 && t != tokenSection4) [[unlikely]]
      sectionRefused(t);
    buffer_.push(t);
  }
  // Ends the message (end token) and appends the frame; raises
  // BufferFullException when it does not fit and FormatException over kMaxFrame.
  // Inline for the usual message, which names no new entity and fits.
  void msgEnd() {
    const std::size_t size = buffer_.size() + 1 - msgAt_ - 4;
    if (inMsg_ && !closed_ && preamble_.empty() && size <= kMaxFrame &&
        msgAt_ + size + 4 <= capacity_ + kMaxFrame) [[likely]] {
      buffer_.push(tokenEnd);
      detail::storeBe<4>(buffer_.data() + msgAt_, size);
      inMsg_ = false;  // madeIds_ is empty with the preamble
      return;
    }
    msgEndChecked();
  }
  // A whole message with an empty payload.
  void emptyMsg(const MsgHeader& h) {
    msgBegin(h);
    msgEnd();
  }

  // The framed bytes not yet sent, and their removal once sent.
  std::span<const std::uint8_t> pending() const noexcept { return buffer_.view().first(framed()); }
  void consumed(std::size_t n);

  Demux* demux() const noexcept { return demux_; }
  Connection* connection() const noexcept { return connection_; }

 private:
  friend class Demux;
  friend class Connection;
  ~Out() override;
  // Drops the message being built and the ids made for it.
  void abandon();
  // entityRef of an entity: its id, made (and announced) when it has none.
  void entityRefBound(const Entity* e);
  // Whether e is bound under id on this output's connection (for assertions).
  bool boundUnder(const Entity* e, std::uint64_t id) const noexcept;
  // msgEnd for every case: a message naming new entities, one over a limit
  // or on a closed output, and msgEnd outside a message.
  void msgEndChecked();
  [[noreturn, gnu::cold]] static void stringRefused(std::size_t size);
  [[noreturn, gnu::cold]] static void sectionRefused(Token t);
  // The bytes of whole frames in buffer_.
  std::size_t framed() const noexcept { return inMsg_ ? msgAt_ : buffer_.size(); }
  // Whole frames, then (while inMsg_) the message being built, in place from
  // msgAt_ behind room for its length prefix, so that it is not copied again.
  detail::Bytes buffer_;
  std::size_t msgAt_ = 0;
  // Outside a message both are empty (msgEnd and abandon empty them).
  detail::Bytes preamble_;              // reference announcements it needs
  std::vector<std::uint64_t> madeIds_;  // the ids those announce
  std::size_t capacity_;
  String8 peerName_;
  Demux* demux_ = nullptr;
  Connection* connection_ = nullptr;
  bool closed_ = false;
  bool inMsg_ = false;
};

// The reading side: assembles frames from bytes and reads one frame at a time.
// Every read checks the token and the remaining length first.
//
//   in->feed(bytes);
//   while (in->nextFrame()) { MsgHeader h = in->header(); in->token(tokenBegin); ... }
class In : public PtrInterface {
 public:
  In();
  // Appends received bytes; a length prefix over kMaxFrame raises FormatException.
  // Ends the current frame.
  void feed(std::span<const std::uint8_t> bytes);
  // The same without a copy: room for up to n bytes, which the caller
  // receives into and commits with received(k), k at most n.
  std::uint8_t* receiveSpace(std::size_t n);
  void received(std::size_t k);
  // Makes the next complete frame current; false when none is complete.
  bool nextFrame();
  // Reads a single frame from bytes (no length prefix): for tests and relays.
  void frameIs(std::span<const std::uint8_t> body);
  // Bytes buffered towards the next frame.
  std::size_t buffered() const noexcept { return buf_.size() - start_; }

  // Reads the current frame's header (at its start only); the result is
  // currentHeader(), valid while the frame is current. A bad flag leaves the
  // cursor at the start.
  const MsgHeader& header();
  // The header of the current frame, once read.
  const MsgHeader& currentHeader() const noexcept { return header_; }
  void token(Token expected) {
    if (pos_ < frame_.size() && frame_[pos_] == expected) [[likely]]
      ++pos_;
    else
      tokenRefused(expected);
  }
  // The next token without consuming it; raises at the end of the frame.
  Token peekToken() const {
    if (pos_ < frame_.size()) [[likely]]
      return static_cast<Token>(frame_[pos_]);
    truncated(1);
  }
  // Each item reader checks its token and fixed-size part with one bound
  // check inline; anything else (a wrong token, a short frame, a length over
  // its limit) takes the out-of-line reader, which checks step by step and
  // raises what the first failing step deserves.
  std::uint32_t word32() {
    if (fits(tokenWord32, 4)) [[likely]]
      return static_cast<std::uint32_t>(takeBe<4>());
    return word32Checked();
  }
  std::uint64_t word64() {
    if (fits(tokenWord64, 8)) [[likely]]
      return takeBe<8>();
    return word64Checked();
  }
  String8 nextString();
  // The same without a copy: valid while this frame is current. The frame
  // changes only in feed, receiveSpace and nextFrame, which the connection's
  // step calls between messages, so a view lasts while its message is handled,
  // notifiees run by applying it included.
  std::string_view nextStringView() {
    if (fits(tokenString, 4)) [[likely]] {
      const std::size_t len = detail::getBe<4>(frame_.data() + pos_ + 1);
      if (len <= kMaxString && frame_.size() - pos_ - 5 >= len) [[likely]] {
        const std::string_view s(reinterpret_cast<const char*>(frame_.data() + pos_ + 5), len);
        pos_ += 5 + len;
        return s;
      }
    }
    return stringChecked();
  }
  std::uint64_t entityId() {
    if (fits(tokenEntityRef, 8)) [[likely]]
      return takeBe<8>();
    return entityIdChecked();
  }
  bool atEnd() const noexcept { return pos_ == frame_.size(); }
  // Whether the items from the cursor and their end token end the frame; the
  // cursor stays. The usual items are stepped over inline; anything else takes
  // the out-of-line walk, which raises what a malformed item deserves.
  bool messageEndsFrame() {
    const std::size_t n = frame_.size();
    for (std::size_t p = pos_; p < n;) {
      const std::uint8_t t = frame_[p];
      std::size_t step;
      if (t == tokenEnd)
        return p + 1 == n;
      else if (t == tokenWord32)
        step = 5;
      else if (t == tokenWord64 || t == tokenEntityRef)
        step = 9;
      else if (t == tokenString && n - p > 4)
        step = 5 + detail::getBe<4>(frame_.data() + p + 1);
      else
        break;
      if (n - p < step) break;
      p += step;
    }
    return messageEndsFrameChecked();
  }
  // Skips items up to and including the end token (an attribute not handled).
  void skipToEnd();
  // Skips items up to the given section token and consumes it.
  void skipToSection(Token section);

  Demux* demux() const noexcept { return demux_; }
  // The entity a reference names: null for 0; an id the connection does not
  // know or an entity that is not a T raise AttrLogEntityException.
  template <class T>
  Ptr<T> entity();

 private:
  friend class Demux;
  bool messageEndsFrameChecked();
  void need(std::size_t n) const {
    if (frame_.size() - pos_ < n) [[unlikely]]
      truncated(n);
  }
  // The token t at the cursor with n bytes after it.
  bool fits(Token t, std::size_t n) const noexcept {
    return frame_.size() - pos_ > n && frame_[pos_] == t;
  }
  // The N-byte integer after the token at the cursor, both consumed (fits checked).
  template <int N>
  std::uint64_t takeBe() noexcept {
    const std::uint64_t v = detail::getBe<N>(frame_.data() + pos_ + 1);
    pos_ += 1 + N;
    return v;
  }
  [[gnu::cold]] std::uint32_t word32Checked();
  [[gnu::cold]] std::uint64_t word64Checked();
  [[gnu::cold]] std::string_view stringChecked();
  [[gnu::cold]] std::uint64_t entityIdChecked();
  [[noreturn, gnu::cold]] void truncated(std::size_t n) const;
  [[noreturn, gnu::cold]] void tokenRefused(Token expected);
  // The entity a reference names (null for 0 or an id bound to none), the
  // common part of entity<T>; an unknown id raises AttrLogEntityException.
  Entity* referencedEntity();
  [[noreturn, gnu::cold]] static void wrongType();
  // Skips the item at the cursor, the end token excepted.
  void skipItem();
  std::uint8_t byte();
  std::uint32_t raw32();
  std::uint64_t raw64();
  // Starts a buffered span of received bytes at start_, ending the current frame.
  void compact() noexcept;
  // Checks the length prefix of the next frame as soon as it is buffered.
  void checkPrefix() const;
  detail::Bytes buf_;
  std::size_t start_ = 0;
  // The current frame: a view into buf_ (or into own_ for frameIs), valid
  // until the next feed.
  std::span<const std::uint8_t> frame_;
  std::vector<std::uint8_t> own_;
  std::size_t room_ = 0;  // bytes receiveSpace made room for
  std::size_t pos_ = 0;
  MsgHeader header_;
  Demux* demux_ = nullptr;
};

template <class T>
Ptr<T> In::entity() {
  Entity* e = referencedEntity();
  if (!e) return nullptr;
  T* t = objectAs<T>(e);
  if (!t) wrongType();
  return Ptr<T>(t);
}

}  // namespace Orv::NboAttrLog
