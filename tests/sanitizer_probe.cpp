// Checks that a sanitizer build really stops on what each sanitizer catches:
// a child process makes one fault of each kind (a heap overflow, a signed
// overflow, a leak) and must not exit cleanly. A dropped -fsanitize flag or a
// recovering build fails here. Plain builds pass trivially.
#include <cstdio>

#if defined(KORVO_SANITIZED)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

volatile int sink;
void* volatile leaked;

[[gnu::noinline]] void heapOverflow() {
  char* volatile p = new char[4];
  sink = p[4];
  delete[] p;
}

[[gnu::noinline]] void signedOverflow() {
  volatile int x = INT_MAX;
  sink = x + 1;
}

[[gnu::noinline]] void leak() {
  for (int i = 0; i < 16; ++i) leaked = std::malloc(4096);
  leaked = nullptr;
}

// Runs fault in a child that then exits normally (so leak checks run);
// true when the child was stopped or failed instead.
bool stops(void (*fault)()) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);  // the sanitizer's report is expected
    fault();
    std::exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

int main() {
  const struct {
    const char* what;
    void (*fault)();
  } cases[] = {{"address (heap overflow)", heapOverflow},
               {"undefined (signed overflow)", signedOverflow},
               {"leak", leak}};
  int missing = 0;
  for (const auto& c : cases) {
    const bool ok = stops(c.fault);
    std::printf("%s: %s\n", c.what, ok ? "stops the program" : "NOT CAUGHT");
    missing += !ok;
  }
  return missing ? 1 : 0;
}
#else
int main() {
  std::puts("plain build");
  return 0;
}
#endif
