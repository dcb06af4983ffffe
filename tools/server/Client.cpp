/*
 * Exchanges length-prefixed frames with the server over a Unix stream socket and keeps local
 * mirrors of what it streams. Requests are written into out_ and drained by sendOut; received
 * bytes gather in bytes_, from which takeFrame cuts whole frames, leaving server messages in msg_
 * and passing attribute-log frames to demux_. Request methods wait in nextFrame for their answer,
 * while pump takes whatever arrives and treats a reply as an error. msg_ holds one message at a
 * time, so it must be read before the next takeFrame.
 */
#include "tools/server/Client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Interface/AttrLog.h"

namespace KorvoServer {

namespace {
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }
}  // namespace

Client::Client(const std::string& path) : out_(new Log::Out), in_(new Log::In), msg_(new Log::In) {
  // The data model's types are made here from what the server announces.
  Interface::orvInitAttrLog();
  demux_ = new Log::Demux(out_.get(), in_.get(), /*oddIds*/ true);
  // Set before the socket is connected, so the limit is in force for the first frame.
  demux_->budgetIs(kMirrorBudget);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The >= leaves room for the terminating zero: where sun_path has 108 bytes, a path may have
  // 107.
  if (path.size() >= sizeof a.sun_path) throw ClientError("socket path too long: " + path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw ClientError(errnoText("socket"));
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) {
    // The text is built before close can change errno. The descriptor is closed here because the
    // destructor does not run when a constructor throws.
    const std::string err = errnoText("connect " + path);
    ::close(fd_);
    throw ClientError(err);
  }
}

Client::~Client() {
  demux_->clear();
  if (fd_ >= 0) ::close(fd_);
}

void Client::sendRaw(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a broken connection
    // into EPIPE instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET)) closedWhileSending(errnoText("send"));
    if (n < 0) throw ClientError(errnoText("send"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

void Client::closedWhileSending(const std::string& failed) {
  // The server closed first: what it said as it closed is the reason.
  try {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
      bool serverMessage = false;
      // Frames already buffered are looked at before more is received. Replies with a code other
      // than closing are passed over, since they answer earlier messages and don't explain the
      // close.
      while (takeFrame(serverMessage))
        if (serverMessage && msg_->currentHeader().attrId == kReplyAttrId) {
          const Reply r = readReply(*msg_);
          if (r.code == ReplyCode::closing) throw ClientError(r.text);
        }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !receive(left)) break;
    }
  } catch (const ClientError&) {
    // Errors raised by receive and takeFrame leave here too, so the end of the stream is reported
    // in receive's words. The text in failed is used when time runs out, nothing more comes, or
    // another kind of exception is caught.
    throw;
  } catch (const std::exception&) {
  }
  throw ClientError(failed);
}

void Client::sendOut() {
  const auto pending = out_->pending();
  sendRaw(pending);
  // Reached only when everything was sent; if sendRaw throws, the bytes are not marked consumed.
  out_->consumed(pending.size());
}

bool Client::receive(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  // A negative timeout would make poll wait without limit, so it is raised to 0.
  const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, timeout.count())));
  if (ready < 0 && errno == EINTR) return false;
  if (ready <= 0) return false;
  std::uint8_t chunk[Log::kReceiveChunk];
  // Takes one chunk at most. MSG_DONTWAIT keeps the call from blocking should the socket have
  // nothing after all, which counts as nothing received.
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (n <= 0)
    throw ClientError(n == 0 ? std::string("the server closed the connection") : errnoText("recv"));
  bytes_.insert(bytes_.end(), chunk, chunk + n);
  return true;
}

bool Client::takeFrame(bool& serverMessage) {
  if (bytes_.size() < 4) return false;
  // The length is big-endian and leaves out its own four bytes: 00 00 01 2C is 300, so the frame
  // fills 304 bytes of the buffer.
  const std::uint64_t len = std::uint64_t(bytes_[0]) << 24 | std::uint64_t(bytes_[1]) << 16 |
                            std::uint64_t(bytes_[2]) << 8 | bytes_[3];
  // Checked before waiting for the body, so an oversized frame is refused on its prefix instead of
  // being collected.
  if (len > Log::kMaxFrame)
    throw ClientError("a frame of " + std::to_string(len) + " bytes from the server, over " +
                      std::to_string(Log::kMaxFrame));
  if (bytes_.size() - 4 < len) return false;
  const std::span<const std::uint8_t> framed(bytes_.data(), 4 + len);
  try {
    // Every frame goes through msg_ first, without its prefix, just to read its kind. A log frame
    // is then fed to in_ with the prefix.
    msg_->frameIs(framed.subspan(4));
    serverMessage = isServerMessage(msg_->header());
    if (!serverMessage) {
      in_->feed(framed);
      while (in_->nextFrame()) demux_->handleFrame();
    }
  } catch (const std::exception& e) {
    throw ClientError(std::string("the server sent a frame the client refuses: ") + e.what());
  }
  // framed points into bytes_, so the erase has to come after its last use. A frame that was
  // refused above is neither removed nor counted.
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(4 + len));
  ++framesIn_;
  bytesIn_ += 4 + len;
  if (serverMessage && msg_->currentHeader().attrId == kMountSyncedAttrId) {
    try {
      synced_.insert(readMountSynced(*msg_));
    } catch (const std::exception& e) {
      throw ClientError(std::string("a malformed mount synced message: ") + e.what());
    }
    // A mount synced message is fully handled here and reported as no server message, so nextFrame
    // keeps waiting for the real answer and pump does not take it as unasked.
    serverMessage = false;
  }
  return true;
}

const Log::MsgHeader& Client::nextFrame() {
  // One deadline covers the whole wait; log frames that arrive in between do not extend it.
  const auto until = std::chrono::steady_clock::now() + kClientTimeout;
  for (;;) {
    bool serverMessage = false;
    while (takeFrame(serverMessage))
      if (serverMessage) {
        // What the mirrors' adapters owe the server goes before the answer is read.
        demux_->runFlowOuts();
        sendOut();
        return msg_->currentHeader();
      }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      throw ClientError("no reply from the server within " +
                        std::to_string(kClientTimeout.count()) + " ms");
    // The result is ignored: whether or not something came, the loop tries the buffer again and
    // the deadline decides.
    receive(left);
  }
}

bool Client::pump(std::chrono::milliseconds timeout) {
  bool any = false;
  // Only the first receive waits up to timeout; the later ones use 0 and collect what is already
  // there, until nothing is left.
  for (bool wait = true;; wait = false) {
    bool serverMessage = false;
    while (takeFrame(serverMessage)) {
      any = true;
      if (!serverMessage) continue;
      const Orv::AttributeId id = msg_->currentHeader().attrId;
      if (id != kReplyAttrId)
        throw ClientError("an unasked message " + std::to_string(id) + " from the server");
      const Reply r = readReply(*msg_);
      throw ClientError(r.text);
    }
    if (!receive(wait ? timeout : std::chrono::milliseconds(0))) break;
  }
  // Run once after all frames are applied, so the adapters' output for the whole batch goes out
  // together.
  demux_->runFlowOuts();
  sendOut();
  return any;
}

Reply Client::mount(const Mount& m) {
  writeMount(*out_, m);
  sendOut();
  nextFrame();
  // A plain reply in place of a mount reply is returned as it came, and no mount is recorded.
  if (msg_->currentHeader().attrId == kReplyAttrId) return readReply(*msg_);
  MountReply r;
  try {
    r = readMountReply(*msg_);
  } catch (const std::exception& e) {
    throw ClientError(std::string("a malformed mount reply: ") + e.what());
  }
  // Compared in text form, which is also the key mounted looks up, so an answer for another
  // directory never enters mounts_.
  if (r.path != mountPathText(m.path))
    throw ClientError("a mount reply for " + r.path + ", not " + mountPathText(m.path));
  mounts_[r.path] = r.entityId;
  return {ReplyCode::accepted, "mounted " + r.path};
}

Orv::Ptr<Orv::Entity> Client::mounted(const std::string& path) const {
  const auto it = mounts_.find(path);
  return it == mounts_.end() ? nullptr : demux_->entity(it->second);
}

std::uint64_t Client::entityId(const Orv::Entity* e) const { return demux_->entityId(e); }

bool Client::synced(const std::string& path) const { return synced_.contains(path); }

void Client::valueChanged(Orv::Entity* e, Orv::AttributeId id) {
  const Orv::Ptr<Log::Sa> sa = Log::adapterOf(e, out_.get());
  if (!sa) throw ClientError("no mirror streams " + e->name().stringValue());
  sa->doNotification(id);
  sendChanges();
}

void Client::sendChanges() {
  // The adapters must write into out_ before it is drained; the other way round their output would
  // wait for the next send.
  demux_->runFlowOuts();
  sendOut();
}

Reply Client::sync() {
  writeSync(*out_);
  sendOut();
  return reply();
}

Reply Client::reply() {
  nextFrame();
  return readReply(*msg_);
}

Reply Client::linesReply(std::vector<std::string>& lines) {
  // Cleared first, so a refusal leaves the caller with no lines from an earlier call.
  lines.clear();
  if (nextFrame().attrId == kReplyAttrId) return readReply(*msg_);
  lines = readStatusReply(*msg_);
  return {};
}

Reply Client::hello(const Hello& h) {
  writeHello(*out_, h);
  sendOut();
  return reply();
}

Reply Client::request(const Request& r) {
  writeRequest(*out_, r);
  sendOut();
  return reply();
}

std::vector<std::string> Client::status() {
  writeStatusRequest(*out_);
  sendOut();
  // Unlike linesReply, a refusal is thrown here, because the return value has no room for one.
  if (nextFrame().attrId == kReplyAttrId) {
    const Reply r = readReply(*msg_);
    throw ClientError("status refused: " + r.text);
  }
  return readStatusReply(*msg_);
}

Reply Client::sliceCounter(const SliceCounter& c) {
  writeSliceCounter(*out_, c);
  sendOut();
  return reply();
}

Reply Client::sliceStatus(const SliceStatus& s) {
  writeSliceStatus(*out_, s);
  sendOut();
  return reply();
}

ViewPage Client::viewPage(const std::string& after) {
  writeViewRequest(*out_, after);
  sendOut();
  if (nextFrame().attrId == kReplyAttrId) {
    const Reply r = readReply(*msg_);
    throw ClientError("view refused: " + r.text);
  }
  try {
    return readViewReply(*msg_, after);
  } catch (const std::exception& e) {
    throw ClientError(std::string("a malformed view reply: ") + e.what());
  }
}

std::vector<ViewRow> Client::view() {
  std::vector<ViewRow> rows;
  std::string after;
  for (;;) {
    ViewPage page = viewPage(after);
    // An empty page would leave the cursor where it was, so the same request would repeat, and on
    // the first page rows.back() would have no row to read.
    if (page.more && page.rows.empty())
      throw ClientError("a malformed view reply: more rows said to follow an empty page");
    // Tested before the page is appended, so rows never grows beyond the limit.
    if (rows.size() + page.rows.size() > kMaxViewTotal)
      throw ClientError("a view of more than " + std::to_string(kMaxViewTotal) + " rows");
    for (auto& r : page.rows) rows.push_back(std::move(r));
    if (!page.more) return rows;
    // The last interface received is the cursor: after a page ending in Ethernet3/1 the next
    // request asks for what follows it.
    after = rows.back().intf;
  }
}

bool Client::closedByServer(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    // The time left is tested before poll, which would take a negative value as no limit.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) return false;
    std::uint8_t buf[4096];
    // These bytes bypass bytes_, so a false result may have dropped part of the stream; don't go
    // on exchanging messages on this connection afterwards.
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    // An error such as a reset counts as closed, just like the end of the stream.
    if (n <= 0) return true;
  }
}

}  // namespace KorvoServer
