// korvo-show: prints the system-wide view of korvo-server, one line per
// interface (slice, link, speed, admin state, requestors); --json one JSON
// object per line. --counters prints the counter blocks of the slices found
// in the view instead, read from their shared-memory segments, not through
// the socket. --watch prints the view, then each change as the server pushes
// it: it mounts the system-wide status and config directories read-only and
// prints, after each batch of changes, the lines that changed and "gone KEY"
// for those that went. Counter values live in shared memory, which pushes
// nothing: --watch --counters reads them again every --interval milliseconds.
//
// Exit status 0, 2 for a bad command line, 1 when the server cannot be
// reached or sends what the protocol refuses.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <iostream>
#include <set>
#include <thread>

#include "Interface/Interface.h"
#include "Sablo/CounterSegment.h"
#include "tools/server/Client.h"
#include "tools/server/Server.h"
#include "tools/server/View.h"

namespace {

using namespace KorvoServer;

const char* const kShowUsage =
    "usage: korvo-show [--socket PATH] [--json] [--counters] [--watch] [--interval MS]\n"
    "  --socket PATH    the server's socket (default: korvo.sock in $XDG_RUNTIME_DIR)\n"
    "  --json           one JSON object per line\n"
    "  --counters       the slices' counter blocks, read from shared memory\n"
    "  --watch          print the view, then every change until stopped\n"
    "  --interval MS    how often --watch --counters reads, 10 to 60000 (default 200)\n";

std::vector<CounterLine> counters(const std::string& socket, const std::vector<ViewRow>& rows) {
  std::set<std::string> slices;
  for (const auto& r : rows)
    if (r.link != Link::none) slices.insert(r.slice);
  std::vector<CounterLine> out;
  const std::string prefix = segmentPrefix(socket);
  for (const auto& s : slices) {
    try {
      for (auto& b : Sablo::CounterSegmentReader::open(prefix, s).blocks())
        out.push_back({s, std::move(b.name), b.value});
    } catch (const std::exception& e) {
      // A slice that departed between the view and the mapping.
      std::cerr << "korvo-show: no counters of slice " << s << ": " << e.what() << std::endl;
    }
  }
  std::sort(out.begin(), out.end(), [](const CounterLine& a, const CounterLine& b) {
    return a.slice != b.slice ? a.slice < b.slice : a.block < b.block;
  });
  return out;
}

// Prints the view from mirrors of the system-wide directories, then each
// change the server pushes; returns only when printing fails (else the
// server's end raises).
int watchMounts(Client& c, bool json) {
  for (const MountPath& p : {MountPath{MountDir::status, ""}, MountPath{MountDir::config, ""}}) {
    const Reply r = c.mount({p, false});
    if (r.code != ReplyCode::accepted) throw ClientError(r.text);
  }
  const auto until = std::chrono::steady_clock::now() + kClientTimeout;
  while (!(c.synced("all/status") && c.synced("all/config"))) {
    if (std::chrono::steady_clock::now() > until)
      throw ClientError("the server sent no full state within " +
                        std::to_string(kClientTimeout.count()) + " ms");
    c.pump(std::chrono::milliseconds(100));
  }
  const auto* statuses =
      dynamic_cast<const Interface::AllEthPhyIntfStatusDir*>(c.mounted("all/status").get());
  const auto* configs =
      dynamic_cast<const Interface::AllEthPhyIntfConfigDir*>(c.mounted("all/config").get());
  if (!statuses || !configs) throw ClientError("the server announced no system-wide directories");
  Lines before;
  for (;;) {
    const Lines now = keyedViewLines(viewRowsOf(*statuses, *configs, ""), json);
    for (const auto& l : changedLines(before, now, json)) std::cout << l << "\n";
    std::cout.flush();
    if (!std::cout) return 1;
    before = now;
    // Waits for the next push; a batch of changes is printed once.
    while (!c.pump(std::chrono::milliseconds(60000))) {
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string socket = defaultSocketPath();
  bool json = false, withCounters = false, watch = false;
  long interval = 200;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::cout << kShowUsage;
      return 0;
    } else if (a == "--json") {
      json = true;
    } else if (a == "--counters") {
      withCounters = true;
    } else if (a == "--watch") {
      watch = true;
    } else if ((a == "--socket" || a == "--interval") && i + 1 < args.size() &&
               !args[i + 1].empty()) {
      const std::string& v = args[++i];
      if (a == "--socket") {
        socket = v;
      } else {
        const bool digits = v.size() <= 5 && v.find_first_not_of("0123456789") == std::string::npos;
        interval = digits ? std::stol(v) : 0;
        if (interval < 10 || interval > 60000) {
          std::cerr << "korvo-show: --interval takes 10 to 60000, not '" << v << "'\n"
                    << kShowUsage;
          return 2;
        }
      }
    } else {
      std::cerr << "korvo-show: bad argument '" << a << "'\n" << kShowUsage;
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  try {
    Client c(socket);
    const Reply r = c.hello({Role::reader, "korvo-show"});
    if (r.code != ReplyCode::accepted) {
      std::cerr << "korvo-show: " << r.text << std::endl;
      return 1;
    }
    const auto keyed = [&] {
      const auto rows = c.view();
      return withCounters ? keyedCounterLines(counters(socket, rows), json)
                          : keyedViewLines(rows, json);
    };
    if (!watch) {
      const auto rows = c.view();
      if (!json) std::cout << (withCounters ? counterHeader() : viewHeader()) << "\n";
      if (withCounters)
        for (const auto& l : counters(socket, rows)) std::cout << counterLine(l, json) << "\n";
      else
        for (const auto& row : rows) std::cout << viewLine(row, json) << "\n";
      std::cout.flush();
      return 0;
    }
    if (!json) std::cout << (withCounters ? counterHeader() : viewHeader()) << "\n";
    Lines before;
    if (!withCounters) return watchMounts(c, json);
    for (;;) {
      const Lines now = keyed();
      for (const auto& l : changedLines(before, now, json)) std::cout << l << "\n";
      std::cout.flush();
      if (!std::cout) return 1;
      before = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    }
  } catch (const std::exception& e) {
    std::cerr << "korvo-show: " << e.what() << std::endl;
    return 1;
  }
}
