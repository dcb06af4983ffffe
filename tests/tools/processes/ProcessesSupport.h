// Helpers of the process tests: the built korvo-sim run on a scenario text
// (written to a file of its own), its exit status and both outputs.
//
//   const auto r = ProcessesTest::sim("supervisor add 1 4\naudit\n", {"--processes"});
//   EXPECT_EQ(r.status, 0) << r.out << r.err;
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ProcessesTest {

struct Run {
  int status = -1;  // 128 + signal when it was killed
  std::string out, err;
};

inline std::string fileText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs the built korvo-sim with args and, when scenario is not empty, the
// scenario text from a file; waits for its end.
inline Run sim(const std::string& scenario, std::vector<std::string> args) {
  char dir[] = "/tmp/korvo-sim-test-XXXXXX";
  if (!::mkdtemp(dir)) throw std::runtime_error("mkdtemp failed");
  const std::string file = std::string(dir) + "/scenario.ksim", out = std::string(dir) + "/out",
                    err = std::string(dir) + "/err";
  if (!scenario.empty()) {
    std::ofstream(file) << scenario;
    args.push_back("--scenario");
    args.push_back(file);
  }
  args.insert(args.begin(), KORVO_SIM_EXE);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Run r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = fileText(out);
  r.err = fileText(err);
  ::unlink(file.c_str());
  ::unlink(out.c_str());
  ::unlink(err.c_str());
  ::rmdir(dir);
  return r;
}

}  // namespace ProcessesTest
