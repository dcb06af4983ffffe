// The attribute log's streams: framing and item writing (Out), frame
// assembly and checked item reading (In).
#include "Orv/NboAttrLog/Streams.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "Refuse.h"

namespace Orv::NboAttrLog {

namespace {
using detail::getBe;
using detail::putItem;
using detail::storeBe;
}  // namespace

// ---- Out

Out::Out(std::size_t capacity, String8 peerName)
    : capacity_(std::max<std::size_t>(capacity, kMaxFrame + 4)), peerName_(std::move(peerName)) {
  // Room for a typical burst (an entity's announcement and attributes) and
  // its largest message, so that the first ones do not grow the buffers step by step.
  buffer_.reserve(kInitialReserve);
  preamble_.reserve(kInitialReserve / 8);
  madeIds_.reserve(8);
}

Out::~Out() = default;

void Out::closedIs() {
  closed_ = true;
  buffer_.release();
  // A message being built goes on into fresh room; its end drops it.
  msgAt_ = 0;
  if (inMsg_) buffer_.grow(4);
}

void Out::word32(std::uint32_t v) { putItem<4>(buffer_, tokenWord32, v); }

void Out::word64(std::uint64_t v) { putItem<8>(buffer_, tokenWord64, v); }

void Out::stringRefused(std::size_t size) {
  refuse("string of ", size, " bytes over the limit of ", kMaxString);
}

void Out::sectionRefused(Token t) { refuse("not a section token: ", t); }

void Out::msgEndChecked() {
  if (!inMsg_) throwInternalException("NboAttrLog::Out::msgEnd without msgBegin");
  buffer_.push(tokenEnd);
  if (closed_) return abandon();
  const std::size_t size = buffer_.size() - msgAt_ - 4;
  if (size > kMaxFrame) {
    abandon();
    refuse("message of ", size, " bytes over the frame limit");
  }
  if (msgAt_ + preamble_.size() + size + 4 > capacity_ + kMaxFrame) {
    abandon();
    refuse<BufferFullException>("the output to ", peerName_.stringValue(), " lacks buffer space");
  }
  storeBe<4>(buffer_.data() + msgAt_, size);
  if (!preamble_.empty()) {
    // The reference announcements go before the message that names them.
    const std::size_t n = preamble_.size();
    buffer_.grow(n);
    std::uint8_t* at = buffer_.data() + msgAt_;
    std::memmove(at + n, at, size + 4);
    std::memcpy(at, preamble_.view().data(), n);
  }
  preamble_.clear();
  madeIds_.clear();
  inMsg_ = false;
}

void Out::consumed(std::size_t n) {
  n = std::min(n, framed());
  buffer_.eraseFront(n);
  if (inMsg_) msgAt_ -= n;
}

// ---- In

In::In() {
  // Room for one read of the connection and a frame left over from the last one.
  buf_.reserve(kReceiveChunk + kInitialReserve);
}

void In::compact() noexcept {
  frame_ = {};
  pos_ = 0;
  if (start_ == buf_.size()) {
    buf_.clear();
    start_ = 0;
  } else if (start_ > 0 && start_ >= buf_.size() / 2) {
    buf_.eraseFront(start_);
    start_ = 0;
  }
}

void In::checkPrefix() const {
  if (buffered() < 4) return;
  const std::uint64_t len = getBe<4>(buf_.view().data() + start_);
  if (len > kMaxFrame) [[unlikely]]
    refuse("frame of ", len, " bytes over the limit of ", kMaxFrame);
}

void In::feed(std::span<const std::uint8_t> bytes) {
  compact();
  room_ = 0;
  buf_.append(bytes);
  checkPrefix();
}

std::uint8_t* In::receiveSpace(std::size_t n) {
  compact();
  std::uint8_t* p = buf_.grow(n);
  buf_.truncate(buf_.size() - n);
  room_ = n;
  return p;
}

void In::received(std::size_t k) {
  if (k > room_)
    throwInternalException("NboAttrLog::In: more bytes received than there was room for");
  room_ = 0;
  buf_.grow(k);  // within the room receiveSpace made: written in place
  checkPrefix();
}

bool In::nextFrame() {
  const std::size_t buffered = this->buffered();
  if (buffered < 4) return false;
  const std::uint8_t* at = buf_.view().data() + start_;
  const std::uint64_t len = getBe<4>(at);
  if (len > kMaxFrame) [[unlikely]]
    refuse("frame of ", len, " bytes over the limit of ", kMaxFrame);
  if (buffered - 4 < len) return false;
  // The frame is read where it was received: buf_ is not touched until the next feed.
  frame_ = {at + 4, static_cast<std::size_t>(len)};
  pos_ = 0;
  start_ += 4 + len;
  return true;
}

void In::frameIs(std::span<const std::uint8_t> body) {
  if (body.size() > kMaxFrame) refuse("frame over the limit of ", kMaxFrame);
  own_.assign(body.begin(), body.end());
  frame_ = own_;
  pos_ = 0;
}

void In::truncated(std::size_t n) const {
  refuse("truncated frame: ", n, " more bytes needed at offset ", pos_, " of ", frame_.size());
}

std::uint8_t In::byte() {
  need(1);
  return frame_[pos_++];
}

std::uint32_t In::raw32() {
  need(4);
  const auto v = static_cast<std::uint32_t>(getBe<4>(frame_.data() + pos_));
  pos_ += 4;
  return v;
}

std::uint64_t In::raw64() {
  need(8);
  const std::uint64_t v = getBe<8>(frame_.data() + pos_);
  pos_ += 8;
  return v;
}

const MsgHeader& In::header() {
  if (pos_ != 0) [[unlikely]]
    refuse("header read in the middle of a frame");
  need(kHeaderSize);
  // One bound check for the whole fixed-size header, read in place.
  const std::uint8_t* p = frame_.data();
  if (p[12] > flagTransaction) [[unlikely]]
    refuse("unknown header flag ", p[12]);
  header_.entityId = getBe<8>(p);
  header_.attrId = static_cast<AttributeId>(getBe<4>(p + 8));
  header_.flag = p[12];
  header_.word1 = static_cast<std::uint32_t>(getBe<4>(p + 13));
  header_.word2 = static_cast<std::uint32_t>(getBe<4>(p + 17));
  header_.flag2 = p[21];
  pos_ = kHeaderSize;
  return header_;
}

void In::tokenRefused(Token expected) {
  const std::uint8_t t = byte();  // raises at the end of the frame
  refuse("token ", t, " where ", expected, " was expected at offset ", pos_ - 1);
}

std::uint32_t In::word32Checked() {
  token(tokenWord32);
  return raw32();
}

std::uint64_t In::word64Checked() {
  token(tokenWord64);
  return raw64();
}

std::string_view In::stringChecked() {
  token(tokenString);
  const std::uint32_t len = raw32();
  if (len > kMaxString) refuse("string of ", len, " bytes over the limit of ", kMaxString);
  need(len);
  const std::string_view s(reinterpret_cast<const char*>(frame_.data() + pos_), len);
  pos_ += len;
  return s;
}

String8 In::nextString() { return String8(nextStringView()); }

std::uint64_t In::entityIdChecked() {
  token(tokenEntityRef);
  return raw64();
}

void In::skipItem() {
  switch (byte()) {
    case tokenWord32:
      need(4), pos_ += 4;
      break;
    case tokenWord64:
    case tokenEntityRef:
      need(8), pos_ += 8;
      break;
    case tokenString:
      --pos_, nextStringView();
      break;
    case tokenBegin:
    case tokenTypeSection:
    case tokenSection3:
    case tokenSection4:
      break;
    default:
      refuse("unknown token ", frame_[pos_ - 1]);
  }
}

void In::skipToEnd() {
  while (peekToken() != tokenEnd) skipItem();
  ++pos_;
}

bool In::messageEndsFrameChecked() {
  const std::size_t items = pos_;
  skipToEnd();
  const bool ends = atEnd();
  pos_ = items;
  return ends;
}

void In::skipToSection(Token section) {
  for (Token t; (t = peekToken()) != section; skipItem())
    if (t == tokenEnd) [[unlikely]]
      refuse("section ", std::uint8_t(section), " missing");
  ++pos_;
}

void In::wrongType() { throw AttrLogEntityException("Entity is the wrong type"); }

}  // namespace Orv::NboAttrLog
