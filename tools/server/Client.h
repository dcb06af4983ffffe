// A client of korvo-server that speaks its own messages (Protocol.h) over a
// blocking socket, one request and its reply at a time: the tests' client,
// and the start of the slice, reader and request-agent programs.
//
//   KorvoServer::Client c("/run/user/1000/korvo.sock");
//   c.hello({KorvoServer::Role::requestAgent, "Cli"});        // the server's reply
//   c.request({"Ethernet3/1", KorvoServer::RequestAction::yes});
//   for (const std::string& line : c.status()) std::cout << line << "\n";
//
// Every wait is bounded (kClientTimeout); a reply that does not come in time,
// a closed connection and a malformed reply raise ClientError.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/server/Protocol.h"

namespace KorvoServer {

inline constexpr std::chrono::milliseconds kClientTimeout{5000};
// The most rows a client takes of one view, over all its pages.
inline constexpr std::size_t kMaxViewTotal = 1024 * 1024;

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
  // One page of the view, after an interface (empty: the first).
  ViewPage viewPage(const std::string& after);
  // The whole view, page by page (at most kMaxViewTotal rows).
  std::vector<ViewRow> view();
  // The next reply (one that came unasked: a refusal as the server closes).
  Reply reply();
  // Bytes as they are, framed or not.
  void sendRaw(std::span<const std::uint8_t> bytes);
  // Whether the server closes the connection within timeout (what it still
  // sends is read and dropped).
  bool closedByServer(std::chrono::milliseconds timeout = kClientTimeout);

 private:
  void sendOut();
  // Makes the next frame current in in_, its header read.
  const Log::MsgHeader& nextFrame();
  int fd_ = -1;
  Orv::Ptr<Log::Out> out_;
  Orv::Ptr<Log::In> in_;
};

}  // namespace KorvoServer
