#include "tools/server/Client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace KorvoServer {

namespace {
std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }
}  // namespace

Client::Client(const std::string& path) : out_(new Log::Out), in_(new Log::In) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) throw ClientError("socket path too long: " + path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw ClientError(errnoText("socket"));
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) {
    const std::string err = errnoText("connect " + path);
    ::close(fd_);
    throw ClientError(err);
  }
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

void Client::sendRaw(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ClientError(errnoText("send"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

void Client::sendOut() {
  const auto pending = out_->pending();
  sendRaw(pending);
  out_->consumed(pending.size());
}

const Log::MsgHeader& Client::nextFrame() {
  const auto until = std::chrono::steady_clock::now() + kClientTimeout;
  while (!in_->nextFrame()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0)
      throw ClientError("no reply from the server within " +
                        std::to_string(kClientTimeout.count()) + " ms");
    std::uint8_t* space = in_->receiveSpace(Log::kReceiveChunk);
    const ssize_t n = ::recv(fd_, space, Log::kReceiveChunk, 0);
    if (n < 0 && errno == EINTR) {
      in_->received(0);
      continue;
    }
    if (n <= 0) {
      in_->received(0);
      throw ClientError(n == 0 ? std::string("the server closed the connection")
                               : errnoText("recv"));
    }
    in_->received(static_cast<std::size_t>(n));
  }
  const Log::MsgHeader& h = in_->header();
  if (!isServerMessage(h)) throw ClientError("a frame that is not one of the server's messages");
  return h;
}

Reply Client::reply() {
  nextFrame();
  return readReply(*in_);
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
  if (nextFrame().attrId == kReplyAttrId) {
    const Reply r = readReply(*in_);
    throw ClientError("status refused: " + r.text);
  }
  return readStatusReply(*in_);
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
    const Reply r = readReply(*in_);
    throw ClientError("view refused: " + r.text);
  }
  try {
    return readViewReply(*in_, after);
  } catch (const std::exception& e) {
    throw ClientError(std::string("a malformed view reply: ") + e.what());
  }
}

std::vector<ViewRow> Client::view() {
  std::vector<ViewRow> rows;
  std::string after;
  for (;;) {
    ViewPage page = viewPage(after);
    if (page.more && page.rows.empty())
      throw ClientError("a malformed view reply: more rows said to follow an empty page");
    if (rows.size() + page.rows.size() > kMaxViewTotal)
      throw ClientError("a view of more than " + std::to_string(kMaxViewTotal) + " rows");
    for (auto& r : page.rows) rows.push_back(std::move(r));
    if (!page.more) return rows;
    after = rows.back().intf;
  }
}

bool Client::closedByServer(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) return false;
    std::uint8_t buf[4096];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return true;
  }
}

}  // namespace KorvoServer
