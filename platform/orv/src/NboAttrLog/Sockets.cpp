// The attribute log's sockets: a connection's non-blocking send and
// receive loop, socket pairs, connecting, and the listener.
#include "Orv/NboAttrLog/Sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Refuse.h"

namespace Orv::NboAttrLog {

// ---- Connection

namespace {
void nonBlocking(int fd) {
  const int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0 || ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0)
    throw Exception(std::string("cannot make the socket non-blocking: ") + std::strerror(errno));
}

sockaddr_un unixAddress(const String8& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path)
    throw Exception("socket path too long: " + path.stringValue());
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}
}  // namespace

Connection::Connection(int fd, String8 peerName, bool oddIds, std::size_t outCapacity)
    : out_(new Out(outCapacity, std::move(peerName))), in_(new In), fd_(fd) {
  if (fd_ < 0) throw Exception("NboAttrLog::Connection: no socket");
  nonBlocking(fd_);
  demux_ = new Demux(out_.get(), in_.get(), oddIds);
  out_->connection_ = this;
}

Connection::~Connection() {
  close("connection released");
  out_->connection_ = nullptr;
}

void Connection::socketPair(Ptr<Connection>& a, Ptr<Connection>& b, std::size_t outCapacity) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0)
    throw Exception(std::string("socketpair: ") + std::strerror(errno));
  a = new Connection(fds[0], "peer b", false, outCapacity);
  b = new Connection(fds[1], "peer a", true, outCapacity);
}

Ptr<Connection> Connection::connectUnix(const String8& path, bool oddIds) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Exception(std::string("socket: ") + std::strerror(errno));
  const sockaddr_un a = unixAddress(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) {
    const int err = errno;
    ::close(fd);
    throw Exception("connect " + path.stringValue() + ": " + std::strerror(err));
  }
  return new Connection(fd, path, oddIds);
}

short Connection::pollEvents() const noexcept {
  if (closed()) return 0;
  return static_cast<short>(POLLIN | (out_->pending().empty() ? 0 : POLLOUT));
}

void Connection::close(const String8& reason) {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  closeReason_ = reason;
  if (in_->buffered()) closeReason_ += " (a truncated frame was left unread)";
  out_->closedIs();
  demux_->clear();
}

bool Connection::flush() {
  bool moved = false;
  while (!closed() && !out_->pending().empty()) {
    const auto p = out_->pending();
    const ssize_t n = ::send(fd_, p.data(), p.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      out_->consumed(static_cast<std::size_t>(n));
      moved = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    close(String8("send: ") + std::strerror(errno));
  }
  return moved;
}

bool Connection::step() {
  if (closed()) return false;
  bool moved = flush();
  // A bounded number of reads per step keeps the host loop fair.
  for (int reads = 0; reads < 64 && !closed(); ++reads) {
    // Received straight into the input's buffer, where its frames are read.
    std::uint8_t* space = in_->receiveSpace(kReceiveChunk);
    const ssize_t n = ::recv(fd_, space, kReceiveChunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      close(n == 0 ? String8("peer closed") : String8("recv: ") + std::strerror(errno));
      break;
    }
    moved = true;
    try {
      in_->received(static_cast<std::size_t>(n));
      while (!closed() && in_->nextFrame()) {
        try {
          demux_->handleFrame();
        } catch (const std::exception& e) {
          ++frameErrors_;
          lastFrameError_ = e.what();
        }
      }
    } catch (const FormatException& e) {
      // A bad length prefix leaves no way to find the next frame.
      ++frameErrors_;
      lastFrameError_ = e.what();
      close(String8("refused input: ") + e.what());
    }
  }
  if (!closed()) {
    try {
      demux_->runFlowOuts();
    } catch (const std::exception& e) {
      ++frameErrors_;
      lastFrameError_ = e.what();
    }
    moved |= flush();
  }
  return moved;
}

// ---- Listener

namespace {
// Whether a process listens on the socket at a: a non-blocking connect is
// answered (or finds the backlog full) only while one does. A refusal of
// another kind is raised, naming the path.
bool answered(const String8& path, const sockaddr_un& a) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) throw Exception(std::string("socket: ") + std::strerror(errno));
  int rc;
  do rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  while (rc < 0 && errno == EINTR);
  const int err = rc < 0 ? errno : 0;
  ::close(probe);
  if (rc == 0 || err == EAGAIN || err == EINPROGRESS) return true;
  if (err == ECONNREFUSED) return false;
  throw Exception("listen " + path.stringValue() +
                  ": cannot tell whether the socket there is in use: " + std::strerror(err));
}

// Clears the way for a listener at path: nothing there, or a socket nobody
// answers on (left by a listener that died), which is removed. Anything else
// stays and is refused.
void removeStaleSocket(const String8& path, const sockaddr_un& a) {
  struct stat st;
  if (::lstat(path.c_str(), &st) < 0) {
    if (errno == ENOENT) return;
    throw Exception("listen " + path.stringValue() + ": " + std::strerror(errno));
  }
  if (!S_ISSOCK(st.st_mode))
    throw Exception("listen " + path.stringValue() +
                    ": the path holds something other than a socket; it is left as it is");
  if (answered(path, a))
    throw Exception("listen " + path.stringValue() + ": another listener answers on this socket");
  if (::unlink(path.c_str()) < 0 && errno != ENOENT)
    throw Exception("listen " + path.stringValue() +
                    ": cannot remove the stale socket: " + std::strerror(errno));
}
}  // namespace

Listener::Listener(const String8& path) : fd_(-1), path_(path) {
  const sockaddr_un a = unixAddress(path);
  removeStaleSocket(path, a);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw Exception(std::string("socket: ") + std::strerror(errno));
  // bind never replaces a path: one that appeared meanwhile is refused here.
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) < 0) {
    const int err = errno;
    ::close(fd_);
    throw Exception("listen " + path.stringValue() + ": " + std::strerror(err));
  }
  // Only this user's processes may connect and write to the log, whatever the umask.
  struct stat st;
  if (::chmod(path.c_str(), S_IRUSR | S_IWUSR) < 0 || ::stat(path.c_str(), &st) < 0 ||
      ::listen(fd_, 4) < 0) {
    const int err = errno;
    ::close(fd_);
    ::unlink(path.c_str());
    throw Exception("listen " + path.stringValue() + ": " + std::strerror(err));
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
  nonBlocking(fd_);
  reserve_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
}

Listener::~Listener() {
  ::close(fd_);
  if (reserve_ >= 0) ::close(reserve_);
  // The path goes only while it is still the socket bound here: one that
  // someone put in its place stays.
  struct stat st;
  if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == device_ &&
      st.st_ino == inode_)
    ::unlink(path_.c_str());
}

Ptr<Connection> Listener::accept(bool oddIds) {
  // Bounded: peers that keep coming while descriptors are short are shed a
  // few at a time, and the next call goes on.
  for (int shed = 0; shed < 64;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      try {
        return new Connection(fd, path_, oddIds);
      } catch (...) {
        ::close(fd);
        throw;
      }
    }
    const int err = errno;
    if (err == EINTR || err == ECONNABORTED) continue;
    if ((err != EMFILE && err != ENFILE) || !shedOne(err)) return nullptr;
    ++shed;
  }
  return nullptr;
}

bool Listener::shedOne(int err) {
  if (reserve_ < 0) reserve_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (reserve_ < 0) return false;
  ::close(reserve_);
  const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd >= 0) {
    // Told why as far as the socket takes it at once.
    if (!refusal_.empty())
      (void)::send(fd, refusal_.data(), refusal_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    ++shed_;
    shedReason_ = std::strerror(err);
  }
  reserve_ = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  return fd >= 0;
}

}  // namespace Orv::NboAttrLog
