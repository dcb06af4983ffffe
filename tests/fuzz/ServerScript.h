// The input language of fuzz_server (ServerFuzz.cpp): a script of steps on
// up to kConns client connections of an in-process korvo-server, and byte
// streams that a client decodes as if the server had sent them. Its seed
// writer (ServerSeeds.cpp) builds scripts with Script; the fuzz target reads
// them with Reader. Every byte sequence is a script: a step takes what it
// needs and missing bytes read as zero.
//
//   ServerScript::Script s;
//   s.open(0).hello(0, 1, "Linecard4", 4, 2).sliceStatus(0, "Ethernet4/1", 1).close(0);
//   file.write(s.bytes());
//
// | Step      | Bytes after the step byte                                          |
// |-----------|--------------------------------------------------------------------|
// | open      | conn                                                               |
// | raw       | conn; length (2 bytes); bytes sent as they are                     |
// | framed    | conn; length (2 bytes); a frame body, sent with its length prefix  |
// | close     | conn                                                               |
// | deaf      | conn (the client stops reading it, or reads it again)              |
// | message   | conn; kind; the kind's bytes (below), written by the protocol's    |
// |           | rules but with the fields as given                                 |
// | decode    | call; length (2 bytes); the server's side of a fresh connection    |
//
// Message kinds: hello (version, role, name index, ports index, counters),
// request (interface index, action), status request, slice status (interface
// index, link), view request (interface index), mount (path index, mode),
// sync. Indexes pick from kNames, kIntfs, kPorts and kPaths, modulo their
// size; the other fields are taken as they
// are, so that values out of range reach the server. The calls of a decode
// step are the client's: reply, status, viewPage, view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ServerScript {

inline constexpr std::size_t kConns = 6;

enum Step : std::uint8_t { open, raw, framed, close, deaf, message, decode, kSteps };
enum Kind : std::uint8_t { hello, request, status, sliceStatus, view, mount, sync, kKinds };
enum Call : std::uint8_t { reply, statusReply, viewPage, wholeView, kCalls };

// Names for hellos: slices, requestors and readers, good and refused.
inline const std::vector<std::string> kNames = {
    "Linecard4",   "Linecard5",    "Linecard3", "1",         "2",
    "Linecard999", "Cli",          "Witness",   "Korvo",     "",
    "Other",       "Linecard1000", "a b",       "Linecard03"};
// Interface ids for requests, slice statuses and views: the witness slice's,
// the fuzzed slices', supervisors', and texts that are no interface of a card.
inline const std::vector<std::string> kIntfs = {"",
                                                "Ethernet3/1",
                                                "Ethernet3/2",
                                                "Ethernet3/9",
                                                "Ethernet4/1",
                                                "Ethernet4/2",
                                                "Ethernet4/4",
                                                "Ethernet5/1",
                                                "Ethernet5/48",
                                                "Ethernet1/1",
                                                "Ethernet2/3",
                                                "Ethernet999/1024",
                                                "Ethernet1000/1",
                                                "Ethernet4/1/1",
                                                "Ethernet04/1",
                                                "Ethernet",
                                                "Management1",
                                                "Port-Channel4",
                                                "Ethernet4/0",
                                                std::string(65, 'E')};
inline constexpr std::uint32_t kPorts[] = {0, 1, 2, 4, 48, 1024, 1025};
// Directories to mount: the system-wide ones, the witness's and the fuzzed
// slices', and paths that name none.
inline const std::vector<std::string> kPaths = {"all/status",
                                                "all/config",
                                                "all/counters",
                                                "slice/Linecard4/status",
                                                "slice/Linecard4/config",
                                                "slice/Linecard4/counters",
                                                "slice/Linecard3/status",
                                                "slice/Linecard3/config",
                                                "slice/Linecard5/config",
                                                "slice/Linecard9/config",
                                                "slice/1/status",
                                                "all",
                                                "",
                                                "slice//status"};
inline constexpr std::size_t kPortCount = sizeof kPorts / sizeof kPorts[0];

template <class T>
std::uint8_t indexOf(const std::vector<T>& table, const T& v) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i] == v) return static_cast<std::uint8_t>(i);
  return 0;
}

inline std::uint8_t portIndex(std::uint32_t ports) {
  for (std::size_t i = 0; i < kPortCount; ++i)
    if (kPorts[i] == ports) return static_cast<std::uint8_t>(i);
  return 0;
}

// Builds a script.
class Script {
 public:
  Script& open(std::uint8_t c) { return put({Step::open, c}); }
  Script& close(std::uint8_t c) { return put({Step::close, c}); }
  Script& deaf(std::uint8_t c) { return put({Step::deaf, c}); }
  Script& raw(std::uint8_t c, const std::vector<std::uint8_t>& b) {
    return put({Step::raw, c}).sized(b);
  }
  Script& framed(std::uint8_t c, const std::vector<std::uint8_t>& body) {
    return put({Step::framed, c}).sized(body);
  }
  Script& hello(std::uint8_t c, std::uint8_t role, const std::string& name, std::uint32_t ports = 0,
                std::uint8_t counters = 0, std::uint8_t version = 2) {
    return put({Step::message, c, Kind::hello, version, role, indexOf(kNames, name),
                portIndex(ports), counters});
  }
  Script& request(std::uint8_t c, const std::string& intf, std::uint8_t action) {
    return put({Step::message, c, Kind::request, indexOf(kIntfs, intf), action});
  }
  Script& status(std::uint8_t c) { return put({Step::message, c, Kind::status}); }
  Script& sliceStatus(std::uint8_t c, const std::string& intf, std::uint8_t link) {
    return put({Step::message, c, Kind::sliceStatus, indexOf(kIntfs, intf), link});
  }
  Script& view(std::uint8_t c, const std::string& after) {
    return put({Step::message, c, Kind::view, indexOf(kIntfs, after)});
  }
  Script& mount(std::uint8_t c, const std::string& path, std::uint8_t mode) {
    return put({Step::message, c, Kind::mount, indexOf(kPaths, path), mode});
  }
  Script& sync(std::uint8_t c) { return put({Step::message, c, Kind::sync}); }
  Script& decode(Call call, const std::vector<std::uint8_t>& stream) {
    return put({Step::decode, call}).sized(stream);
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  Script& put(std::initializer_list<std::uint8_t> b) {
    bytes_.insert(bytes_.end(), b);
    return *this;
  }
  Script& sized(const std::vector<std::uint8_t>& b) {
    const std::size_t n = b.size() < 0xffff ? b.size() : 0xffff;
    put({static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    bytes_.insert(bytes_.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    return *this;
  }
  std::vector<std::uint8_t> bytes_;
};

// Reads a script; past its end every byte is zero and every run empty.
class Reader {
 public:
  Reader(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool more() const { return at_ < n_; }
  std::uint8_t byte() { return at_ < n_ ? d_[at_++] : 0; }
  // A length (2 bytes) and as many of the bytes that follow as there are.
  std::span<const std::uint8_t> run() {
    std::size_t len = std::size_t(byte()) << 8;
    len |= byte();
    if (len > n_ - at_) len = n_ - at_;
    const std::span<const std::uint8_t> r(d_ + at_, len);
    at_ += len;
    return r;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t at_ = 0;
};

}  // namespace ServerScript
