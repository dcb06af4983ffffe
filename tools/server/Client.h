// A client of korvo-server that speaks its own messages (Protocol.h) over a
// blocking socket, one request and its reply at a time: the tests' client,
// and the start of the slice, reader and request-agent programs.
//
//   KorvoServer::Client c("/run/user/1000/korvo.sock");
//   c.hello({KorvoServer::Role::requestAgent, "Cli"});        // the server's reply
//   c.request({"Ethernet3/1", KorvoServer::RequestAction::yes});
//   for (const std::string& line : c.status()) std::cout << line << "\n";
//
// A client mounts the server's directories (Protocol.h, "Mounts"): what the
// server streams is applied to mirrors in this process, which the client
// reads, and writes through a read-write mount.
//
//   c.hello({KorvoServer::Role::reader, "watcher"});
//   c.mount({{KorvoServer::MountDir::status, ""}, false});   // all/status
//   while (!c.synced("all/status")) c.pump(std::chrono::milliseconds(100));
//   auto* all = dynamic_cast<Interface::AllEthPhyIntfStatusDir*>(c.mounted("all/status").get());
//   c.pump(std::chrono::seconds(1));    // applies every change that came meanwhile
//
// Every wait is bounded (kClientTimeout); a reply that does not come in time,
// a closed connection and a malformed reply raise ClientError, and so does a
// frame the mirrors refuse (the server is outside input too).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Orv/Entity.h"
#include "tools/server/Protocol.h"

namespace KorvoServer {

inline constexpr std::chrono::milliseconds kClientTimeout{5000};
// The most rows a client takes of one view, over all its pages.
inline constexpr std::size_t kMaxViewTotal = 1024 * 1024;
// What the mirrors of one client hold at most (the attribute log's budget,
// checked before a frame of the server is applied): mounts of a chassis of
// this many interfaces, each with its status, config, requestors and counter
// directory of up to kMaxCounters counters.
inline constexpr std::size_t kMaxMirroredIntfs = 128 * 1024;
inline constexpr Log::Budget kMirrorBudget{16 * kMaxMirroredIntfs, 128 * 1024 * 1024,
                                           16 * kMaxMirroredIntfs, 128 * 1024 * 1024};

class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Client {
 public:
  // Connects to the server's socket; raises ClientError when nobody listens.
  explicit Client(const std::string& path);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  int fd() const noexcept { return fd_; }
  // Each sends its message and returns the server's reply to it.
  Reply hello(const Hello& h);
  Reply request(const Request& r);
  std::vector<std::string> status();
  Reply sliceStatus(const SliceStatus& s);
  Reply sliceCounter(const SliceCounter& c);
  // One page of the view, after an interface (empty: the first).
  ViewPage viewPage(const std::string& after);
  // The whole view, page by page (at most kMaxViewTotal rows).
  std::vector<ViewRow> view();
  // Mounts a directory: the reply (accepted with the text "mounted PATH").
  Reply mount(const Mount& m);
  // The mirror of a mounted path, once the server announced it (else null).
  Orv::Ptr<Orv::Entity> mounted(const std::string& path) const;
  // The id a mirrored entity has on this connection (0: none).
  std::uint64_t entityId(const Orv::Entity* e) const;
  // Whether the mount's full state arrived.
  bool synced(const std::string& path) const;
  // Waits at most timeout for the server to push something, then applies
  // every whole frame received; returns whether any came. A refusal the
  // server sends as it closes raises ClientError with its text.
  bool pump(std::chrono::milliseconds timeout);
  // A value of a mirrored entity was changed here: written to the server
  // (through a read-write mount; the server closes the connection otherwise).
  void valueChanged(Orv::Entity* e, Orv::AttributeId id);
  // Sends what the mirrors' adapters wrote (a collection changed here).
  void sendChanges();
  // A round trip: returns once the server applied everything sent before.
  Reply sync();
  // The next reply (one that came unasked: a refusal as the server closes).
  Reply reply();
  // The next reply to a message answered with lines (a status reply): the
  // lines and "accepted", or the refusal the server sent instead.
  Reply linesReply(std::vector<std::string>& lines);
  // Bytes as they are, framed or not.
  void sendRaw(std::span<const std::uint8_t> bytes);
  // Whether the server closes the connection within timeout (what it still
  // sends is read and dropped).
  bool closedByServer(std::chrono::milliseconds timeout = kClientTimeout);
  // What came from the server so far: whole frames taken, and their bytes.
  std::uint64_t framesIn() const noexcept { return framesIn_; }
  std::uint64_t bytesIn() const noexcept { return bytesIn_; }

 private:
  void sendOut();
  // A send the server's end broke: raises the refusal it sent as it closed
  // (or failed, when it sent none).
  [[noreturn]] void closedWhileSending(const std::string& failed);
  // Makes the next server message current in msg_, its header read;
  // attribute-log frames on the way are applied to the mirrors.
  const Log::MsgHeader& nextFrame();
  // Receives what the socket holds, waiting at most timeout for it; false
  // when nothing came.
  bool receive(std::chrono::milliseconds timeout);
  // The next whole frame of bytes_ as a server message in msg_ (true), or
  // applied to the mirrors; false when no whole frame is buffered.
  bool takeFrame(bool& serverMessage);
  int fd_ = -1;
  Orv::Ptr<Log::Out> out_;
  Orv::Ptr<Log::In> in_;   // the attribute log's, fed whole frames
  Orv::Ptr<Log::In> msg_;  // the current server message
  Orv::Ptr<Log::Demux> demux_;
  std::vector<std::uint8_t> bytes_;              // received, not yet taken
  std::map<std::string, std::uint64_t> mounts_;  // path -> the mirror's entity id
  std::set<std::string> synced_;
  std::uint64_t framesIn_ = 0, bytesIn_ = 0;
};

}  // namespace KorvoServer
