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
//   status add|remove PORT     the status of EthernetS/PORT (added with its link down)
//   speed PORT MBITS           the rate its link runs at (0, or an Ethernet rate)
//   counter PORT NAME VALUE    a counter's value, written into its shared-memory block
//   counter add|remove PORT NAME  a counter of EthernetS/PORT (its block named by the server)
//   leave                      ends the connection: the slice departs
//   come back                  connects again: the card arrives anew
//   state                      prints what it publishes: "state INTF up|down" a status,
//                              then "state end N" (N statuses)
//   sync N                     prints "sync N" once the server applied every earlier
//                              command (a round trip)
//
// With --reconnect a lost server is no end: it connects again every 50 ms
// and republishes its whole state (statuses, links, counters and the counter
// values it wrote); commands meanwhile change that state, and a sync waits for the
// server.
//
// Exit status 0 at the end of input, 2 for a bad command line, 1 when the
// server cannot be reached or closes the connection (without --reconnect).
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "Interface/Interface.h"
#include "Pomix/IntfId.h"
#include "Sablo/CounterSegment.h"
#include "tools/server/Client.h"
#include "tools/server/Server.h"
#include "tools/server/View.h"

namespace {

using namespace KorvoServer;

const char* const kSliceUsage =
    "usage: korvo-slice --slice NAME --ports N [--counters C] [--socket PATH] [--reconnect]\n"
    "  --slice NAME     1, 2 or Linecard3 to Linecard999\n"
    "  --ports N        0 to 1024 interfaces, EthernetS/1 to EthernetS/N\n"
    "  --counters C     0 to 8 counters a port (default 0): the first C of inOctets,\n"
    "                   outOctets, inUcastPkts, outUcastPkts, inDiscards, outDiscards,\n"
    "                   inErrors, outErrors; or up to 8 names, NAME,NAME...\n"
    "  --socket PATH    the server's socket (default: korvo.sock in $XDG_RUNTIME_DIR)\n"
    "  --reconnect      when the server goes, connect again and republish everything\n"
    "Commands on standard input: link up|down PORT, status add|remove PORT,\n"
    "speed PORT MBITS, counter PORT NAME VALUE, counter add|remove PORT NAME, leave,\n"
    "come back, state, sync N.\n";

constexpr auto kRetry = std::chrono::milliseconds(50);

// Digits only, at most hi; a value past 64 bits is no number either.
bool number(const std::string& s, std::uint64_t hi, std::uint64_t& v) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() && v <= hi;
}

// NAME,NAME...: at most kMaxCounters distinct counter names.
bool counterList(const std::string& s, std::vector<std::string>& names) {
  names.clear();
  for (std::size_t pos = 0; pos <= s.size();) {
    const std::size_t comma = std::min(s.find(',', pos), s.size());
    std::string n = s.substr(pos, comma - pos);
    if (!counterNameProblem(n).empty() || names.size() == kMaxCounters ||
        std::find(names.begin(), names.end(), n) != names.end())
      return false;
    names.push_back(std::move(n));
    pos = comma + 1;
  }
  return true;
}

class Slice {
 public:
  Slice(std::string socket, Hello h, bool reconnect)
      : socket_(std::move(socket)), hello_(std::move(h)), reconnect_(reconnect) {
    for (std::uint32_t p = 1; p <= hello_.ports; ++p) links_[p] = false;
    counters_ = helloCounterSets();
  }

  // False when the server refused the slice.
  bool connect() {
    wanted_ = true;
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
  // Connects and republishes what the slice holds; false (and not
  // connected) when the server is not there yet or refused.
  bool republish() {
    try {
      if (!connect()) return false;
      for (std::uint32_t p = 1; p <= hello_.ports; ++p)
        if (!links_.count(p)) send({portIntf(hello_.name, p), false, StatusPresence::removed});
      for (const auto& [port, up] : links_)
        if (port > hello_.ports) send({portIntf(hello_.name, port), false, StatusPresence::added});
      // The counters added and removed since the hello's.
      const auto fresh = helloCounterSets();
      for (const auto& [port, names] : fresh)
        for (const auto& n : names)
          if (!counters_.count(port) || !counters_.at(port).count(n))
            sendCounter({portIntf(hello_.name, port), n, false});
      for (const auto& [port, names] : counters_)
        for (const auto& n : names)
          if (!fresh.count(port) || !fresh.at(port).count(n))
            sendCounter({portIntf(hello_.name, port), n, true});
      if (client_) client_->sync();  // the statuses added are in the mount now
      for (const auto& [port, up] : links_) {
        const auto speed = speeds_.find(port);
        if (up) writeStatus(port, true, 1);
        if (speed != speeds_.end()) writeStatus(port, false, speed->second);
      }
      if (client_) client_->sync();
      for (const auto& [block, value] : written_)
        if (const auto slot = values_->slot(block)) values_->valueIs(*slot, value);
      say("republished slice " + hello_.name);
      return true;
    } catch (const std::exception&) {
      client_.reset();
      values_ = nullptr;
      return false;
    }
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
    wanted_ = false;
    client_.reset();
    values_ = nullptr;
    say("left: slice " + hello_.name + " departs");
  }
  bool connected() const { return bool(client_); }
  // Lost with --reconnect: the loop tries again.
  bool lost() const { return reconnect_ && wanted_ && !client_; }
  int fd() const { return client_ ? client_->fd() : -1; }

  // One command line; false when the connection was lost.
  bool command(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    if (w.empty() || w[0][0] == '#') return true;
    if (w == std::vector<std::string>{"leave"}) {
      if (!client_ && !lost()) return complain("not connected");
      leave();
      return true;
    }
    if (w == std::vector<std::string>{"come", "back"}) {
      if (client_ || lost()) return complain("connected already");
      // A card that arrives anew: every port's status, links down, no values written.
      links_.clear();
      for (std::uint32_t p = 1; p <= hello_.ports; ++p) links_[p] = false;
      counters_ = helloCounterSets();
      written_.clear();
      if (!reconnect_) return connect();
      wanted_ = true;
      republish();
      return true;
    }
    if (w == std::vector<std::string>{"state"}) {
      for (const auto& [port, up] : links_)
        say("state " + portIntf(hello_.name, port) + (up ? " up" : " down"), false);
      say("state end " + std::to_string(links_.size()));
      return true;
    }
    std::uint64_t port = 0, value = 0;
    if (w.size() == 2 && w[0] == "sync") {
      while (lost()) {
        if (!republish()) std::this_thread::sleep_for(kRetry);
      }
      if (client_) {
        try {
          client_->status();
          pushed();
        } catch (const ClientError& e) {
          return serverLost(e.what());
        }
      }
      say("sync " + w[1]);
      return true;
    }
    if (w.size() == 3 && w[0] == "link" && (w[1] == "up" || w[1] == "down")) {
      if (!number(w[2], kMaxPorts, port) || !links_.count(port)) return complain("no port " + w[2]);
      if (!client_ && !lost()) return complain("not connected (come back first)");
      links_[port] = w[1] == "up";
      return publish(static_cast<std::uint32_t>(port), true, w[1] == "up", w[1]);
    }
    if (w.size() == 3 && w[0] == "speed") {
      if (!number(w[1], kMaxPorts, port) || !links_.count(port)) return complain("no port " + w[1]);
      if (!number(w[2], UINT32_MAX, value) ||
          !Interface::EthPhyIntfStatus::ethSpeedKnown(static_cast<std::uint32_t>(value)))
        return complain("not an Ethernet rate in Mbit/s: " + w[2]);
      if (!client_ && !lost()) return complain("not connected (come back first)");
      speeds_[static_cast<std::uint32_t>(port)] = static_cast<std::uint32_t>(value);
      return publish(static_cast<std::uint32_t>(port), false, value, w[2]);
    }
    if (w.size() == 3 && w[0] == "status" && (w[1] == "add" || w[1] == "remove")) {
      if (!number(w[2], kMaxPorts, port) || port == 0) return complain("no port " + w[2]);
      if (!client_ && !lost()) return complain("not connected (come back first)");
      const bool add = w[1] == "add";
      if (add == bool(links_.count(port)))
        return complain("port " + w[2] + (add ? " has a status already" : " has no status"));
      if (add) {
        links_[port] = false;
      } else {
        links_.erase(port);
        speeds_.erase(static_cast<std::uint32_t>(port));
      }
      return send({portIntf(hello_.name, static_cast<std::uint32_t>(port)), false,
                   add ? StatusPresence::added : StatusPresence::removed});
    }
    if (w.size() == 4 && w[0] == "counter" && (w[1] == "add" || w[1] == "remove")) {
      if (!number(w[2], kMaxPorts, port) || port == 0) return complain("no port " + w[2]);
      if (const std::string p = counterNameProblem(w[3]); !p.empty()) return complain(p);
      if (!client_ && !lost()) return complain("not connected (come back first)");
      const bool add = w[1] == "add";
      auto& names = counters_[static_cast<std::uint32_t>(port)];
      if (add == bool(names.count(w[3])))
        return complain("port " + w[2] + (add ? " has the counter " : " has no counter ") + w[3]);
      const std::string intf = portIntf(hello_.name, static_cast<std::uint32_t>(port));
      if (add) {
        names.insert(w[3]);
      } else {
        names.erase(w[3]);
        written_.erase(intf + "-" + w[3]);
      }
      return sendCounter({intf, w[3], add});
    }
    if (w.size() == 4 && w[0] == "counter") {
      if (!number(w[1], kMaxPorts, port) || port == 0) return complain("no port " + w[1]);
      if (!number(w[3], UINT64_MAX, value)) return complain("not a counter value: " + w[3]);
      if (!values_) return complain("not connected (come back first)");
      const std::string block =
          portIntf(hello_.name, static_cast<std::uint32_t>(port)) + "-" + w[2];
      const auto slot = values_->slot(block);
      if (!slot || !values_->valueIs(*slot, value)) return complain("no counter block " + block);
      written_[block] = value;
      say(block + " = " + w[3]);
      return true;
    }
    return complain("unknown command '" + line +
                    "' (link up|down PORT, status add|remove PORT, speed PORT MBITS, "
                    "counter PORT NAME VALUE, counter add|remove PORT NAME, leave, come back, "
                    "state, sync N)");
  }

  // The server spoke unasked: its pushes, a refusal as it closes, or its
  // end. False when that ends the program.
  bool serverSpoke() {
    try {
      pushed();
      return true;
    } catch (const ClientError& e) {
      say(e.what());
    }
    return serverLost("");
  }

  void say(const std::string& s, bool flush = true) {
    std::cout << "korvo-slice: " << s << '\n';
    if (flush) std::cout.flush();
  }
  bool complain(const std::string& s) {
    std::cerr << "korvo-slice: " << s << std::endl;
    return true;
  }

 private:
  // Writes a status value (the link, or else the speed) through the status
  // mount; the round trip after it returns once the server applied it. False
  // when the status is not in the mount.
  bool writeStatus(std::uint32_t port, bool link, std::uint64_t value) {
    const std::string intf = portIntf(hello_.name, port);
    auto* d = dynamic_cast<Interface::EthPhyIntfStatusDir*>(
        client_->mounted(mountPathText({MountDir::status, hello_.name})).get());
    Interface::EthPhyIntfStatus* st = d ? d->intfStatus(Pomix::IntfId(intf)).get() : nullptr;
    if (!st) return false;
    if (link)
      st->linkUpIs(value != 0);
    else
      st->speedIs(static_cast<std::uint32_t>(value));
    client_->valueChanged(st, link ? Interface::EthPhyIntfStatus::linkUpAttrId
                                   : Interface::EthPhyIntfStatus::speedAttrId);
    return true;
  }
  // A value command: written when connected (a lost connection republishes it later).
  bool publish(std::uint32_t port, bool link, std::uint64_t value, const std::string& said) {
    if (!client_) return true;
    const std::string intf = portIntf(hello_.name, port);
    try {
      if (!writeStatus(port, link, value))
        return complain("no status of " + intf + " from the server yet");
      const Reply r = client_->sync();
      if (r.code != ReplyCode::accepted) {
        say(r.text);
        return r.code != ReplyCode::closing || serverLost("");
      }
      say(intf + (link ? " link " : " speed ") + said);
      return true;
    } catch (const ClientError& e) {
      return serverLost(e.what());
    }
  }
  // The counters of a fresh card: every port's, as its hello names them.
  std::map<std::uint32_t, std::set<std::string>> helloCounterSets() const {
    std::map<std::uint32_t, std::set<std::string>> out;
    const std::vector<std::string> names = helloCounters(hello_);
    for (std::uint32_t p = 1; p <= hello_.ports && !names.empty(); ++p)
      out[p].insert(names.begin(), names.end());
    return out;
  }
  // Sends a counter change when connected (a lost connection republishes it later).
  bool sendCounter(const SliceCounter& c) {
    return sent([&] { return client_->sliceCounter(c); });
  }
  // Sends a status change when connected (a lost connection republishes it later).
  bool send(const SliceStatus& s) {
    return sent([&] { return client_->sliceStatus(s); });
  }
  // Sends what f sends when connected and prints the reply; false when the
  // connection went and that ends the program.
  template <typename F>
  bool sent(F f) {
    if (!client_) return true;
    try {
      const Reply r = f();
      say(r.text);
      if (r.code != ReplyCode::closing) return true;
      return serverLost("");
    } catch (const ClientError& e) {
      return serverLost(e.what());
    }
  }
  bool serverLost(const std::string& why) {
    if (!why.empty()) say(why);
    client_.reset();
    values_ = nullptr;
    if (reconnect_ && wanted_) say("the server is gone: connecting again");
    return reconnect_;
  }

  std::string socket_;
  Hello hello_;
  bool reconnect_;
  bool wanted_ = true;                             // connected unless it left
  std::map<std::uint32_t, bool> links_;            // port -> link up, a status each
  std::map<std::uint32_t, std::uint32_t> speeds_;  // port -> the speed written, if any
  std::map<std::string, std::uint64_t> written_;   // counter block -> the last value written
  std::map<std::uint32_t, std::set<std::string>> counters_;  // port -> its counters' names
  std::unique_ptr<Client> client_;
  Orv::Ptr<Sablo::CounterSegment> values_;
  Lines configLines_;  // the configs last printed, by interface
};

}  // namespace

int main(int argc, char** argv) {
  std::string socket = defaultSocketPath(), slice;
  std::uint64_t ports = 0, counters = 0;
  std::vector<std::string> counterNames;
  bool havePorts = false, reconnect = false;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kSliceUsage;
      return 0;
    }
    if (a == "--reconnect") {
      reconnect = true;
      continue;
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
      ok = number(v, kMaxCounters, counters) || counterList(v, counterNames);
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
  Slice s(socket,
          {Role::slicePublisher, slice, static_cast<std::uint32_t>(ports),
           static_cast<std::uint32_t>(counterNames.empty() ? counters : counterNames.size()),
           counterNames},
          reconnect);
  try {
    if (reconnect) {
      while (!s.republish()) std::this_thread::sleep_for(kRetry);
    } else if (!s.connect()) {
      return 1;
    }
    std::string pending;
    for (;;) {
      pollfd fds[2] = {{0, POLLIN, 0}, {s.fd(), POLLIN, 0}};
      const int timeout = s.lost() ? static_cast<int>(kRetry.count()) : -1;
      const int n = ::poll(fds, s.connected() ? 2 : 1, timeout);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("poll failed");
      }
      if (s.lost()) s.republish();
      if (s.connected() && fds[1].revents && !s.serverSpoke()) return 1;
      if (!fds[0].revents) continue;
      char buf[4096];
      const ssize_t got = ::read(0, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return 0;
      pending.append(buf, static_cast<std::size_t>(got));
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
