// The built korvo-server as its tests start it: a process in a directory of
// its own, its output in a file, ended with SIGTERM when the test is done.
//
//   KorvoServerTest::ServerProcess s;
//   ASSERT_TRUE(s.ready()) << s.log();
//   KorvoServer::Client c(s.socket());
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/server/Client.h"

namespace KorvoServerTest {

using Clock = std::chrono::steady_clock;
using KorvoServer::Client;
using KorvoServer::ClientError;

// Starts args[0] with args, its output (both streams) into the file out;
// its standard input from in when in >= 0 (closed in the parent by the caller);
// at most maxFiles descriptors open when maxFiles > 0.
inline pid_t spawn(std::vector<std::string> args, const std::string& out, int in = -1,
                   int closeInChild = -1, bool ignoreStop = false, rlim_t maxFiles = 0) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (maxFiles > 0) {
    const rlimit l{maxFiles, maxFiles};
    if (::setrlimit(RLIMIT_NOFILE, &l) < 0) ::_exit(126);
  }
  if (ignoreStop) {
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
  }
  if (in >= 0) {
    ::dup2(in, 0);
    ::close(in);
  }
  if (closeInChild >= 0) ::close(closeInChild);
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

// Waits for pid to end and forgets it; its exit status (128 + signal when killed).
inline int reap(pid_t& pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string fileText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The built korvo-server in a directory of its own, its output in a file.
class ServerProcess {
 public:
  // inheritIgnoredStop: started as a shell starts a background job, with
  // SIGINT and SIGTERM ignored.
  // sameSocketAs: listens where that one did (its directory, its socket path).
  // maxFiles: its limit of open descriptors (RLIMIT_NOFILE), when > 0.
  explicit ServerProcess(std::vector<std::string> args = {}, bool inheritIgnoredStop = false,
                         const ServerProcess* sameSocketAs = nullptr, rlim_t maxFiles = 0) {
    if (sameSocketAs)
      std::memcpy(dir_, sameSocketAs->dir_, sizeof dir_);
    else if (!::mkdtemp(dir_))
      throw std::runtime_error("mkdtemp failed");
    socket_ = std::string(dir_) + "/korvo.sock";
    log_ = std::string(dir_) + "/log";
    args.insert(args.begin(), {KORVO_SERVER_EXE, "--socket", socket_});
    pid_ = spawn(std::move(args), log_, -1, -1, inheritIgnoredStop, maxFiles);
  }
  // Stops (SIGSTOP) or resumes (SIGCONT) it, to have it find several
  // connections' messages waiting at once.
  void signal(int sig) const { ::kill(pid_, sig); }
  ~ServerProcess() {
    if (pid_ > 0) {
      // Ended as an operator would, so that its counter segments go with it.
      ::kill(pid_, SIGTERM);
      const auto until = Clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (Clock::now() > until) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ::unlink(socket_.c_str());
    ::unlink(log_.c_str());
    ::rmdir(dir_);
  }
  // Waits until the socket takes connections; false when the server ended first.
  // The socket takes connections as soon as it is bound, before the server
  // has set its mode and said so: a test that changes the mode must not race
  // it, so the line that ends the server's start is waited for too.
  bool ready() {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until) {
      if (exited()) return false;
      try {
        Client probe(socket_);
        if (log().find("korvo-server: listening on ") != std::string::npos) return true;
      } catch (const ClientError&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Ends it with sig and returns its exit status (128 + signal when killed).
  int stop(int sig) {
    ::kill(pid_, sig);
    return wait();
  }
  int wait() { return reap(pid_); }
  const std::string& socket() const { return socket_; }
  std::string log() const { return fileText(log_); }
  pid_t pid() const { return pid_; }

 private:
  bool exited() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }
  char dir_[32] = "/tmp/korvo-server-XXXXXX";
  std::string socket_, log_;
  pid_t pid_ = -1;
};

// One of the built clients: its standard input a pipe the test writes, its
// output in a file; killed with SIGKILL if still running at the end.
class ClientProcess {
 public:
  ClientProcess(const std::string& exe, std::vector<std::string> args) {
    if (!::mkdtemp(dir_)) throw std::runtime_error("mkdtemp failed");
    out_ = std::string(dir_) + "/out";
    int in[2];
    if (::pipe(in) < 0) throw std::runtime_error("pipe failed");
    args.insert(args.begin(), exe);
    pid_ = spawn(std::move(args), out_, in[0], in[1]);
    ::close(in[0]);
    in_ = in[1];
  }
  ~ClientProcess() {
    closeInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(out_.c_str());
    ::rmdir(dir_);
  }
  pid_t pid() const { return pid_; }
  void send(const std::string& line) {
    const std::string l = line + "\n";
    if (::write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
      throw std::runtime_error("cannot write to the client");
  }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  int stop(int sig) {
    ::kill(pid_, sig);
    return wait();
  }
  // Its exit status (128 + signal when killed).
  int wait() { return reap(pid_); }
  std::string output() const { return fileText(out_); }
  // Waits (bounded) until the output holds text.
  bool said(const std::string& text, std::chrono::milliseconds within = std::chrono::seconds(10)) {
    const auto until = Clock::now() + within;
    while (output().find(text) == std::string::npos) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  char dir_[32] = "/tmp/korvo-client-XXXXXX";
  std::string out_;
  int in_ = -1;
  pid_t pid_ = -1;
};

// Runs a client to its end; its exit status and its output.
inline std::pair<int, std::string> run(const std::string& exe, std::vector<std::string> args) {
  ClientProcess p(exe, std::move(args));
  p.closeInput();
  const int status = p.wait();
  return {status, p.output()};
}

}  // namespace KorvoServerTest
