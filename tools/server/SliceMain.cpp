// korvo-slice: publishes one slice to korvo-server, as a linecard's agent
// would. Its hello says the card's size; the server creates the slice's
// interfaces and counters and names their shared-memory blocks. It mounts its
// slice's statuses read-write, through which it publishes their values, and
// its config read-only, printing each config the server hands the slice as
// it changes ("config Ethernet3/1 adminEnabled=true ... requestors=Korvo", or
// "config gone Ethernet3/1"). It then reads commands on standard input, one a
// line, and prints what the server answers:
//
//   link up|down PORT          the link of EthernetS/PORT (S: the slice's slot)
//   speed PORT MBITS           the rate its link runs at (0, or an Ethernet rate)
//   counter PORT NAME VALUE    a counter's value, written into its shared-memory block
//   leave                      ends the connection: the slice departs
//   come back                  connects again: the card arrives anew
//
// Exit status 0 at the end of input, 2 for a bad command line, 1 when the
// server cannot be reached or closes the connection.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <iostream>
#include <memory>
#include <sstream>

#include "Interface/Interface.h"
#include "Pomix/IntfId.h"
#include "Sablo/CounterSegment.h"
#include "tools/server/Client.h"
#include "tools/server/Server.h"
#include "tools/server/View.h"

namespace {

using namespace KorvoServer;

const char* const kSliceUsage =
    "usage: korvo-slice --slice NAME --ports N [--counters C] [--socket PATH]\n"
    "  --slice NAME     1, 2 or Linecard3 to Linecard999\n"
    "  --ports N        0 to 1024 interfaces, EthernetS/1 to EthernetS/N\n"
    "  --counters C     0 to 8 counters a port (default 0): inOctets, outOctets,\n"
    "                   inUcastPkts, outUcastPkts, inDiscards, outDiscards, inErrors, outErrors\n"
    "  --socket PATH    the server's socket (default: korvo.sock in $XDG_RUNTIME_DIR)\n"
    "Commands on standard input: link up|down PORT, speed PORT MBITS,\n"
    "counter PORT NAME VALUE, leave, come back.\n";

// Digits only, at most hi; a value past 64 bits is no number either.
bool number(const std::string& s, std::uint64_t hi, std::uint64_t& v) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() && v <= hi;
}

class Slice {
 public:
  Slice(std::string socket, Hello h) : socket_(std::move(socket)), hello_(std::move(h)) {}

  // False when the server refused the slice.
  bool connect() {
    client_ = std::make_unique<Client>(socket_);
    const Reply r = client_->hello(hello_);
    say(r.text);
    if (r.code != ReplyCode::accepted) {
      client_.reset();
      return false;
    }
    values_ = Sablo::CounterSegment::openForValues(segmentPrefix(socket_), hello_.name);
    for (const MountDir d : {MountDir::status, MountDir::config}) {
      const Reply m = client_->mount({{d, hello_.name}, d == MountDir::status});
      if (m.code != ReplyCode::accepted) throw ClientError(m.text);
    }
    configLines_.clear();
    pushed();
    return true;
  }
  // Applies what the server pushed and prints the configs that changed;
  // raises ClientError when the server closed the connection.
  void pushed() {
    client_->pump(std::chrono::milliseconds(0));
    const auto* d = dynamic_cast<const Interface::EthPhyIntfConfigDir*>(
        client_->mounted(mountPathText({MountDir::config, hello_.name})).get());
    if (!d) return;
    Lines now;
    for (auto it = d->intfConfigs().begin(); it; ++it) {
      if (!it.value()) continue;
      const std::string intf = it.key().stringValue().stringValue();
      std::string l = "config " + intf;
      for (const Orv::ValueAttr& v : it.value()->orvValueAttrs()) {
        const std::string t = v.text(*it.value());
        l += std::string(" ") + v.name + "=" + (readerNameProblem(t).empty() ? t : jsonString(t));
      }
      std::string who;
      for (const auto& [name, held] : it.value()->requestors()) {
        if (!held) continue;
        const std::string n = name.stringValue();
        who += (who.empty() ? "" : ",") + (readerNameProblem(n).empty() ? n : jsonString(n));
      }
      now[intf] = l + " requestors=" + who;
    }
    for (const auto& [intf, line] : now) {
      const auto was = configLines_.find(intf);
      if (was == configLines_.end() || was->second != line) say(line);
    }
    for (const auto& [intf, line] : configLines_)
      if (!now.contains(intf)) say("config gone " + intf);
    configLines_ = std::move(now);
  }
  void leave() {
    client_.reset();
    values_ = nullptr;
    say("left: slice " + hello_.name + " departs");
  }
  bool connected() const { return bool(client_); }
  int fd() const { return client_ ? client_->fd() : -1; }

  // One command line; false when the connection was lost.
  bool command(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    if (w.empty() || w[0][0] == '#') return true;
    if (w == std::vector<std::string>{"leave"}) {
      if (!client_) return complain("not connected");
      leave();
      return true;
    }
    if (w == std::vector<std::string>{"come", "back"}) {
      if (client_) return complain("connected already");
      return connect();
    }
    std::uint64_t port = 0, value = 0;
    const bool link = w.size() == 3 && w[0] == "link" && (w[1] == "up" || w[1] == "down");
    const bool speed = w.size() == 3 && w[0] == "speed";
    if (link || speed) {
      const std::string& p = link ? w[2] : w[1];
      if (!number(p, hello_.ports, port) || port == 0) return complain("no port " + p);
      if (speed && (!number(w[2], UINT32_MAX, value) ||
                    !Interface::EthPhyIntfStatus::ethSpeedKnown(static_cast<std::uint32_t>(value))))
        return complain("not an Ethernet rate in Mbit/s: " + w[2]);
      if (!client_) return complain("not connected (come back first)");
      // Written through the status mount; the round trip after it returns
      // once the server applied it.
      const std::string intf = portIntf(hello_.name, static_cast<std::uint32_t>(port));
      auto* d = dynamic_cast<Interface::EthPhyIntfStatusDir*>(
          client_->mounted(mountPathText({MountDir::status, hello_.name})).get());
      Interface::EthPhyIntfStatus* st = d ? d->intfStatus(Pomix::IntfId(intf)).get() : nullptr;
      if (!st) return complain("no status of " + intf + " from the server yet");
      if (link)
        st->linkUpIs(w[1] == "up");
      else
        st->speedIs(static_cast<std::uint32_t>(value));
      client_->valueChanged(st, link ? Interface::EthPhyIntfStatus::linkUpAttrId
                                     : Interface::EthPhyIntfStatus::speedAttrId);
      const Reply r = client_->sync();
      if (r.code != ReplyCode::accepted) {
        say(r.text);
        return r.code != ReplyCode::closing;
      }
      say(intf + (link ? " link " + w[1] : " speed " + w[2]));
      return true;
    }
    if (w.size() == 4 && w[0] == "counter") {
      if (!number(w[1], hello_.ports, port) || port == 0) return complain("no port " + w[1]);
      if (!number(w[3], UINT64_MAX, value)) return complain("not a counter value: " + w[3]);
      if (!values_) return complain("not connected (come back first)");
      const std::string block =
          portIntf(hello_.name, static_cast<std::uint32_t>(port)) + "-" + w[2];
      const auto slot = values_->slot(block);
      if (!slot || !values_->valueIs(*slot, value)) return complain("no counter block " + block);
      say(block + " = " + w[3]);
      return true;
    }
    return complain("unknown command '" + line +
                    "' (link up|down PORT, speed PORT MBITS, counter PORT NAME VALUE, leave, "
                    "come back)");
  }

  // The server spoke unasked: its pushes, or a refusal as it closes, or its
  // end (false, said).
  bool serverSpoke() {
    try {
      pushed();
      return true;
    } catch (const ClientError& e) {
      say(e.what());
    }
    client_.reset();
    values_ = nullptr;
    return false;
  }

  void say(const std::string& s) { std::cout << "korvo-slice: " << s << std::endl; }
  bool complain(const std::string& s) {
    std::cerr << "korvo-slice: " << s << std::endl;
    return true;
  }

 private:
  std::string socket_;
  Hello hello_;
  std::unique_ptr<Client> client_;
  Orv::Ptr<Sablo::CounterSegment> values_;
  Lines configLines_;  // the configs last printed, by interface
};

}  // namespace

int main(int argc, char** argv) {
  std::string socket = defaultSocketPath(), slice;
  std::uint64_t ports = 0, counters = 0;
  bool havePorts = false;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kSliceUsage;
      return 0;
    }
    if (i + 1 >= args.size()) {
      std::cerr << "korvo-slice: "
                << (a.rfind("--", 0) == 0 ? a + " needs a value" : "unknown argument '" + a + "'")
                << "\n"
                << kSliceUsage;
      return 2;
    }
    const std::string& v = args[++i];
    bool ok = true;
    if (a == "--socket")
      socket = v, ok = !v.empty();
    else if (a == "--slice")
      slice = v, ok = sliceNameProblem(v).empty();
    else if (a == "--ports")
      ok = havePorts = number(v, kMaxPorts, ports);
    else if (a == "--counters")
      ok = number(v, kMaxCounters, counters);
    else
      ok = false;
    if (!ok) {
      std::cerr << "korvo-slice: bad argument " << a << " '" << v << "'\n" << kSliceUsage;
      return 2;
    }
  }
  if (slice.empty() || !havePorts) {
    std::cerr << "korvo-slice: --slice and --ports are needed\n" << kSliceUsage;
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  Slice s(socket, {Role::slicePublisher, slice, static_cast<std::uint32_t>(ports),
                   static_cast<std::uint32_t>(counters)});
  try {
    if (!s.connect()) return 1;
    std::string pending;
    for (;;) {
      pollfd fds[2] = {{0, POLLIN, 0}, {s.fd(), POLLIN, 0}};
      if (::poll(fds, s.connected() ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("poll failed");
      }
      if (s.connected() && fds[1].revents && !s.serverSpoke()) return 1;
      if (!fds[0].revents) continue;
      char buf[4096];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!s.command(line)) return 1;
      }
      if (pending.size() > 4096) {
        s.complain("a line over 4096 bytes");
        pending.clear();
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "korvo-slice: " << e.what() << std::endl;
    return 1;
  }
}
