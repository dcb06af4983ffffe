// The attribute log's sockets: a connection (one end of a Unix-domain
// stream socket, with its output, input and demultiplexer) and a listener.
//
//   Ptr<Listener> l = new Listener("/run/korvo.sock");
//   Ptr<Connection> c = Connection::connectUnix("/run/korvo.sock", /*oddIds*/ true);
//   Ptr<Connection> s = l->accept(false);      // null while none waits
//   // host loop: poll(c->fd(), c->pollEvents()) ... then c->step()
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Orv/NboAttrLog/Demux.h"
#include "Orv/NboAttrLog/Streams.h"
#include "Orv/NboAttrLog/Wire.h"

namespace Orv::NboAttrLog {

// One end of a Unix-domain stream socket carrying an attribute log each way.
// The socket is non-blocking and written with MSG_NOSIGNAL: a peer that died
// closes the connection (closed() true, reason in closeReason()) and step()
// still returns normally.
class Connection : public PtrInterface {
 public:
  // Takes ownership of a connected stream socket.
  Connection(int fd, String8 peerName, bool oddIds, std::size_t outCapacity = kDefaultOutCapacity);

  static void socketPair(Ptr<Connection>& a, Ptr<Connection>& b,
                         std::size_t outCapacity = kDefaultOutCapacity);
  // Connects to a listening socket at path; raises Orv::Exception on failure.
  static Ptr<Connection> connectUnix(const String8& path, bool oddIds);

  int fd() const noexcept { return fd_; }
  // POLLIN, and POLLOUT while output waits.
  short pollEvents() const noexcept;
  // Sends what the socket takes, reads and handles every whole frame, runs the
  // pending flow-outs. Returns whether anything moved. Never raises: a frame
  // (or a flow-out) that fails is counted (frameErrors, lastFrameError) and
  // the next one follows; a length prefix over the limit closes the connection.
  bool step();
  // Sends buffered output only.
  bool flush();

  Out* out() const noexcept { return out_.get(); }
  In* in() const noexcept { return in_.get(); }
  Demux* demux() const noexcept { return demux_.get(); }
  bool closed() const noexcept { return fd_ < 0; }
  const String8& closeReason() const noexcept { return closeReason_; }
  void close(const String8& reason = "closed");
  std::uint64_t frameErrors() const noexcept { return frameErrors_; }
  const String8& lastFrameError() const noexcept { return lastFrameError_; }

 protected:
  ~Connection() override;

 private:
  Ptr<Out> out_;
  Ptr<In> in_;
  Ptr<Demux> demux_;
  int fd_;
  String8 closeReason_;
  String8 lastFrameError_;
  std::uint64_t frameErrors_ = 0;
};

// A listening Unix-domain socket; accept() hands out connections (null when none waits).
// The path must be free or hold a stale socket (one nobody answers on), which
// is replaced; a path holding anything else, or a socket another listener
// answers on, is refused (Orv::Exception naming the path). Closing removes
// the path only while it is still this listener's socket.
//
// A process out of descriptors (EMFILE, ENFILE) cannot accept: the peer
// would wait in the backlog and poll would report the listener readable on
// every turn. The listener keeps one descriptor in reserve for that case:
// it frees it, takes the waiting peer, sends it refusal() and closes it, then
// takes the reserve again. shed() counts those peers.
class Listener : public PtrInterface {
 public:
  explicit Listener(const String8& path);
  int fd() const noexcept { return fd_; }
  Ptr<Connection> accept(bool oddIds);
  // The bytes a peer shed for want of descriptors is sent (none by default).
  void refusalIs(std::vector<std::uint8_t> bytes) { refusal_ = std::move(bytes); }
  std::uint64_t shed() const noexcept { return shed_; }
  // Why the last peer was shed (the accept error).
  const String8& shedReason() const noexcept { return shedReason_; }

 protected:
  ~Listener() override;

 private:
  bool shedOne(int err);
  int fd_;
  int reserve_ = -1;
  String8 path_;
  std::vector<std::uint8_t> refusal_;
  std::uint64_t shed_ = 0;
  String8 shedReason_;
  // The socket file bound at path_, which only this listener may remove.
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

}  // namespace Orv::NboAttrLog
