// korvo-request: an agent that holds interface-config requests. It asks the
// server for (INTF, NAME) = true for each interface given and holds them
// until it is stopped (SIGTERM, SIGINT or the end of standard input); the
// server withdraws them when the connection ends, however it ends. Commands
// on standard input, one a line, change what it holds:
//
//   request INTF true|false    asks for (INTF, NAME) = true or false
//   withdraw INTF              withdraws it
//   state                      prints "state INTF true|false held|unheld" a request it
//                              wants, then "state end N"
//   sync N                     asks again for each request the server did not take (its
//                              slice had no config directory), then prints "sync N" once
//                              the server applied every earlier command (a round trip)
//
// With --reconnect a lost server is no end: it connects again every 50 ms and
// asks for every request it wants once more; a sync waits for the server.
//
// Exit status 0 when stopped, 2 for a bad command line, 1 when the server
// cannot be reached, refuses the requestor, or closes the connection
// (without --reconnect).
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "tools/server/Client.h"
#include "tools/server/Server.h"

namespace {

using namespace KorvoServer;

const char* const kRequestUsage =
    "usage: korvo-request --requestor NAME [--socket PATH] [--reconnect] [INTF...]\n"
    "  --requestor NAME  the name the requests are held under (not Korvo)\n"
    "  --socket PATH     the server's socket (default: korvo.sock in $XDG_RUNTIME_DIR)\n"
    "  --reconnect       when the server goes, connect again and ask for every request again\n"
    "Holds (INTF, NAME) = true until SIGTERM, SIGINT or the end of standard input.\n"
    "Commands on standard input: request INTF true|false, withdraw INTF, state, sync N.\n";

constexpr auto kRetry = std::chrono::milliseconds(50);

void say(const std::string& s) { std::cout << "korvo-request: " << s << std::endl; }

class Agent {
 public:
  Agent(std::string socket, std::string requestor, bool reconnect)
      : socket_(std::move(socket)), requestor_(std::move(requestor)), reconnect_(reconnect) {}

  struct Wanted {
    bool value = true;
    bool held = false;  // the server took it
  };

  // Connects and asks for every wanted request; false (not connected) when
  // the server is not there or refused the requestor.
  bool connect() {
    client_ = std::make_unique<Client>(socket_);
    const Reply r = client_->hello({Role::requestAgent, requestor_});
    say(r.text);
    if (r.code != ReplyCode::accepted) {
      client_.reset();
      return false;
    }
    for (auto& [intf, w] : wanted_) w.held = false;
    return askUnheld();
  }
  bool reconnectNow() {
    try {
      return connect();
    } catch (const ClientError&) {
      client_.reset();
      return false;
    }
  }
  bool connected() const { return bool(client_); }
  bool lost() const { return reconnect_ && !client_; }
  int fd() const { return client_ ? client_->fd() : -1; }

  void want(const std::string& intf, bool value) { wanted_[intf] = {value, false}; }

  // Asks for each wanted request not held; false when the connection went.
  bool askUnheld() {
    for (auto& [intf, w] : wanted_)
      if (!w.held && !ask(intf, w)) return false;
    return true;
  }

  // One command line; false when the program ends.
  bool command(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    if (w.empty() || w[0][0] == '#') return true;
    if (w.size() == 3 && w[0] == "request" && (w[2] == "true" || w[2] == "false")) {
      auto& r = wanted_[w[1]];
      r = {w[2] == "true", false};
      return !client_ || ask(w[1], r);
    }
    if (w.size() == 2 && w[0] == "withdraw") {
      const auto it = wanted_.find(w[1]);
      if (it == wanted_.end()) return complain("no request for " + w[1]);
      const bool held = it->second.held;
      wanted_.erase(it);
      if (!client_ || !held) return true;
      return reply([&] { return client_->request({w[1], RequestAction::withdrawn}); });
    }
    if (w == std::vector<std::string>{"state"}) {
      for (const auto& [intf, r] : wanted_)
        std::cout << "korvo-request: state " << intf << (r.value ? " true" : " false")
                  << (r.held ? " held" : " unheld") << '\n';
      say("state end " + std::to_string(wanted_.size()));
      return true;
    }
    if (w.size() == 2 && w[0] == "sync") {
      while (lost())
        if (!reconnectNow()) std::this_thread::sleep_for(kRetry);
      if (client_) {
        if (!askUnheld()) return !lost() ? false : command(line);
        try {
          client_->status();
        } catch (const ClientError& e) {
          if (!serverLost(e.what())) return false;
          return command(line);
        }
      }
      say("sync " + w[1]);
      return true;
    }
    return complain("unknown command '" + line +
                    "' (request INTF true|false, withdraw INTF, state, sync N)");
  }

  // The server spoke unasked: a refusal as it closes, or its end.
  bool serverSpoke() {
    try {
      say(client_->reply().text);
    } catch (const ClientError& e) {
      say(e.what());
    }
    return serverLost("");
  }

 private:
  bool ask(const std::string& intf, Wanted& w) {
    return reply([&] {
      const Reply r = client_->request({intf, w.value ? RequestAction::yes : RequestAction::no});
      w.held = r.code == ReplyCode::accepted;
      return r;
    });
  }
  // Sends what f sends and prints the reply; false when the connection went
  // and that ends the program.
  template <typename F>
  bool reply(F f) {
    try {
      const Reply r = f();
      say(r.text);
      return r.code != ReplyCode::closing || serverLost("");
    } catch (const ClientError& e) {
      return serverLost(e.what());
    }
  }
  bool serverLost(const std::string& why) {
    if (!why.empty()) say(why);
    client_.reset();
    for (auto& [intf, w] : wanted_) w.held = false;
    if (reconnect_) say("the server is gone: connecting again");
    return reconnect_;
  }
  static bool complain(const std::string& s) {
    std::cerr << "korvo-request: " << s << std::endl;
    return true;
  }

  std::string socket_, requestor_;
  bool reconnect_;
  std::map<std::string, Wanted> wanted_;
  std::unique_ptr<Client> client_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string socket = defaultSocketPath(), requestor;
  std::vector<std::string> intfs;
  bool reconnect = false;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kRequestUsage;
      return 0;
    }
    if (a == "--reconnect") {
      reconnect = true;
    } else if (a == "--socket" || a == "--requestor") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        std::cerr << "korvo-request: " << a << " needs a value\n" << kRequestUsage;
        return 2;
      }
      (a == "--socket" ? socket : requestor) = args[++i];
    } else if (a.rfind("--", 0) == 0) {
      std::cerr << "korvo-request: unknown argument '" << a << "'\n" << kRequestUsage;
      return 2;
    } else {
      intfs.push_back(a);
    }
  }
  const std::string problem = requestorNameProblem(requestor);
  if (!problem.empty()) {
    std::cerr << "korvo-request: " << problem << "\n" << kRequestUsage;
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  const int stopFd = signalfd(-1, &stop, SFD_CLOEXEC);
  std::signal(SIGPIPE, SIG_IGN);
  Agent agent(socket, requestor, reconnect);
  for (const auto& intf : intfs) agent.want(intf, true);
  try {
    if (reconnect) {
      while (!agent.reconnectNow()) std::this_thread::sleep_for(kRetry);
    } else if (!agent.connect()) {
      return 1;
    }
    if (!agent.connected() && !agent.lost()) return 1;
    say("holding the requests until stopped");
    std::string pending;
    for (;;) {
      pollfd fds[3] = {{stopFd, POLLIN, 0}, {0, POLLIN, 0}, {agent.fd(), POLLIN, 0}};
      const int timeout = agent.lost() ? static_cast<int>(kRetry.count()) : -1;
      if (::poll(fds, agent.connected() ? 3 : 2, timeout) < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("poll failed");
      }
      if (fds[0].revents) {
        say("stopped: the server withdraws the requests");
        return 0;
      }
      if (agent.lost()) agent.reconnectNow();
      if (agent.connected() && fds[2].revents) {
        if (!agent.serverSpoke()) return 1;
        continue;
      }
      if (!fds[1].revents) continue;
      char buf[4096];
      const ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        say("end of input: the server withdraws the requests");
        return 0;
      }
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (!agent.command(line)) return 1;
      }
      if (pending.size() > 4096) {
        std::cerr << "korvo-request: a line over 4096 bytes" << std::endl;
        pending.clear();
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "korvo-request: " << e.what() << std::endl;
    return 1;
  }
}
