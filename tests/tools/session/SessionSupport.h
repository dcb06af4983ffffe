// The session tests' chassis: a korvo-server with slice processes, and
// korvo-session processes driven line by line, each step awaited through the
// `sync N` barrier.
//
//   SessionChassis c({{"Linecard3", 4}, {"Linecard4", 4}});
//   Session a(c.socket());
//   a.run("begin");                        // what the session printed for it
//   EXPECT_EQ(a.database(), c.database()); // the server's config slices, one line each
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/tools/server/ServerProcess.h"

namespace KorvoSessionTest {

using KorvoServerTest::ClientProcess;
using KorvoServerTest::ServerProcess;

// A korvo-session process.
class Session {
 public:
  explicit Session(const std::string& socket)
      : p_(KORVO_SESSION_EXE, {"--socket", socket, "--name", "test"}) {}
  // Runs one line and returns what the session printed for it.
  std::string run(const std::string& line) {
    const std::size_t from = p_.output().size();
    const std::string mark = "sync " + std::to_string(++n_);
    p_.send(line);
    p_.send(mark);
    if (!p_.said(mark + "\n", std::chrono::seconds(60))) {
      ADD_FAILURE() << "no answer to '" << line << "': " << p_.output();
      return {};
    }
    const std::string out = p_.output();
    return out.substr(from, out.find(mark + "\n", from) - from);
  }
  // The server's config slice directory, as the session reads it.
  std::string database() { return run("database"); }
  ClientProcess& process() { return p_; }

 private:
  ClientProcess p_;
  unsigned n_ = 0;
};

// A server and a slice process for each (name, ports).
class SessionChassis {
 public:
  explicit SessionChassis(std::vector<std::pair<std::string, int>> slices)
      : slices_(std::move(slices)) {
    up();
  }
  // The server, then a slice process for each slice.
  void up(const ServerProcess* sameSocketAs = nullptr) {
    server_ = std::make_unique<ServerProcess>(std::vector<std::string>{}, false, sameSocketAs);
    ASSERT_TRUE(server_->ready()) << server_->log();
    for (const auto& [name, ports] : slices_) {
      pubs_.push_back(std::make_unique<ClientProcess>(
          KORVO_SLICE_EXE, std::vector<std::string>{"--slice", name, "--ports",
                                                    std::to_string(ports), "--socket", socket()}));
      ASSERT_TRUE(serverSaid("slice " + name + " present")) << server_->log();
    }
  }
  // SIGKILL to the server; the slice processes end when their connection does.
  void killServer() {
    server_->stop(SIGKILL);
    for (auto& p : pubs_) p->stop(SIGKILL);
    pubs_.clear();
  }
  // A new server where the killed one listened, and the slices again.
  void restart() {
    // The old one is reaped already; it keeps its directory, which the new one shares.
    retired_.push_back(std::move(server_));
    up(retired_.back().get());
  }
  ClientProcess& slice(std::size_t i) { return *pubs_.at(i); }
  bool serverSaid(const std::string& text) {
    const auto until = KorvoServerTest::Clock::now() + std::chrono::seconds(20);
    while (server_->log().find(text) == std::string::npos) {
      if (KorvoServerTest::Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  const std::string& socket() const { return server_->socket(); }
  std::string log() const { return server_->log(); }

 private:
  std::vector<std::pair<std::string, int>> slices_;
  std::vector<std::unique_ptr<ServerProcess>> retired_;
  std::unique_ptr<ServerProcess> server_;
  std::vector<std::unique_ptr<ClientProcess>> pubs_;
};

}  // namespace KorvoSessionTest
