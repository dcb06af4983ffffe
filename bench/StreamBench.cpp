// Streaming the session's copy-handler entities to a mirror over the
// attribute log, in-process over a socketpair:
//   - "stream changes": a change of the handler's intfConfigSliceDir, sent,
//     received and applied to the mirror's handler, per change;
//   - "stream fresh tree": a fresh CopyHandlerDir with its handler and filter,
//     streamed until the mirror holds all three.
// The floor sends the very bytes the library sent (recorded in an untimed
// pass) over the same kind of socket and reads them the same way, until the
// socket is empty, walking the frames' length prefixes: the socket stays, the
// attribute log (encoding, ids, adapters, applying) goes.
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "KorvoEthIntfCopy/CopyHandlerDir.h"
#include "Measure.h"
#include "Orv/NboAttrLog.h"
#include "Report.h"
#include "tools/sim/Mirror.h"

namespace Bench {

namespace {

namespace Log = Orv::NboAttrLog;
using KorvoEthIntf::CopyHandlerDir;
using KorvoEthIntf::EthPhyIntfConfigDirCopyHandler;
using Bytes = std::vector<std::uint8_t>;

constexpr int kChanges = 256;
constexpr double kStreamTarget = 2.0;

// The floor's socket: the same kind as the library's, non-blocking.
struct FloorPair {
  int fd[2] = {-1, -1};
  FloorPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd) < 0) fd[0] = -1;
  }
  ~FloorPair() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  // Sends bytes and reads until the socket is empty, as a stream reader does;
  // returns the frames read (whole length-prefixed frames).
  std::size_t move(const Bytes& bytes, Bytes& in) {
    std::size_t sent = 0, frames = 0;
    in.clear();
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd[0], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += std::size_t(n);
      std::uint8_t chunk[16 * 1024];
      for (;;) {
        const ssize_t r = ::recv(fd[1], chunk, sizeof chunk, MSG_DONTWAIT);
        if (r <= 0) break;
        in.insert(in.end(), chunk, chunk + r);
      }
    }
    for (std::size_t at = 0; at + 4 <= in.size(); ++frames)
      at += 4 + ((std::size_t(in[at]) << 24) | (std::size_t(in[at + 1]) << 16) |
                 (std::size_t(in[at + 2]) << 8) | in[at + 3]);
    return frames;
  }
};

// The mirror's side of one connection: the copy-handler containers it was sent.
struct MirrorSide {
  Orv::Ptr<Log::Connection> session, mirror;
  std::vector<Orv::Ptr<CopyHandlerDir>> roots;
  MirrorSide() {
    Log::Connection::socketPair(session, mirror);
    roots.reserve(4);
    // The host's own type check: it keeps the containers, which arrive as
    // exactly that type, so no walk of the class hierarchy is needed.
    mirror->demux()->orphanHandlerIs(
        [this](const Orv::Ptr<Orv::Entity>& e, const Orv::Ptr<Log::Sa>&) {
          const Orv::Entity& entity = *e;
          if (typeid(entity) == typeid(CopyHandlerDir))
            roots.push_back(static_cast<CopyHandlerDir*>(e.get()));
        });
  }
  // The mirror holds the tree: container, handler and filter.
  bool holdsTree() const {
    return !roots.empty() && roots.back()->configDirCopyHandler() &&
           roots.back()->configDirCopyHandler()->filteredAttribute();
  }
  const EthPhyIntfConfigDirCopyHandler* handler() const {
    return roots.empty() ? nullptr : roots.back()->configDirCopyHandler().get();
  }
  // Sends what is pending and lets the mirror read and apply it.
  void turn() {
    session->flush();
    mirror->step();
  }
};

// A container with its handler and filter, the handler on dir.
Orv::Ptr<CopyHandlerDir> freshTree(const Orv::Ptr<Orv::Dir>& dir) {
  Orv::Ptr<CopyHandlerDir> c = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
  auto h = c->configDirCopyHandlerIs();
  h->intfConfigSliceDirIs(dir);
  h->filteredAttributeIs()->excludedIs("description");
  return c;
}

std::string dirName(const EthPhyIntfConfigDirCopyHandler* h) {
  return h && h->intfConfigSliceDir() ? h->intfConfigSliceDir()->name().stringValue() : "none";
}

void BM_StreamChanges(benchmark::State& state) {
  if (nothingToTime(state)) return;
  const Sides& sd = sides();
  MirrorSide side;
  const Orv::Ptr<Orv::Dir> dirs[2] = {new Orv::Dir("configSlice"), new Orv::Dir("spare")};
  Orv::Ptr<CopyHandlerDir> tree = freshTree(dirs[0]);
  auto h = tree->configDirCopyHandler();
  Orv::Ptr<Log::Sa> sa;
  try {
    sa = KorvoSim::streamRoot(*tree, side.session->out());
  } catch (const Orv::Exception& e) {
    fail(state, e.what());
    return;
  }
  for (int i = 0; i < 100 && !side.holdsTree(); ++i) side.turn();
  // One untimed pass: both directories become known, and the bytes of each change are kept.
  std::vector<Bytes> frames;
  int flip = 0;
  for (int i = 0; i < kChanges; ++i) {
    h->intfConfigSliceDirIs(dirs[flip ^= 1]);
    const auto p = side.session->out()->pending();
    frames.emplace_back(p.begin(), p.end());
    side.turn();
  }
  if (!side.holdsTree() || dirName(side.handler()) != dirName(h.get())) {
    fail(state, "the mirror's handler is not on " + dirName(h.get()) + " but on " +
                    dirName(side.handler()));
    return;
  }

  FloorPair floor;
  Bytes in;
  TenthPercentile libNs, floorNs;
  std::size_t floorFrames = 0;
  for (auto _ : state) {
    if (sd.library) {
      const auto t0 = Clock::now();
      for (int i = 0; i < kChanges; ++i) {
        h->intfConfigSliceDirIs(dirs[flip ^= 1]);
        side.turn();
      }
      const double t = since(t0);
      iterationTime(state, t);
      libNs.add(t);
      // Every run checked: the mirror's handler follows the last change.
      if (dirName(side.handler()) != dirName(h.get()) || side.mirror->frameErrors() != 0) {
        fail(state,
             "a change did not reach the mirror: " + side.mirror->lastFrameError().stringValue());
        return;
      }
    }
    if (sd.replay) {
      const auto t0 = Clock::now();
      floorFrames = 0;
      for (const Bytes& f : frames) floorFrames += floor.move(f, in);
      const double t = since(t0);
      floorNs.add(t);
      if (!sd.library) iterationTime(state, t);
      if (floorFrames < std::size_t(kChanges)) {
        fail(state, "the floor read fewer frames than it sent");
        return;
      }
    }
  }
  report(state, {"stream changes", "ns/change", libNs.ns() / kChanges, floorNs.ns() / kChanges,
                 Target::ratio, kStreamTarget});
}

void BM_StreamFreshTree(benchmark::State& state) {
  if (nothingToTime(state)) return;
  const Sides& sd = sides();
  const Orv::Ptr<Orv::Dir> dir = new Orv::Dir("configSlice");
  Bytes recorded;
  TenthPercentile libNs, floorNs;
  FloorPair floor;
  Bytes in;
  // The bytes of one fresh tree, recorded untimed, for the floor.
  const auto stream = [&](MirrorSide& side, CopyHandlerDir& tree, Orv::Ptr<Log::Sa>& sa) {
    sa = KorvoSim::streamRoot(tree, side.session->out());
    if (recorded.empty()) {
      const auto p = side.session->out()->pending();
      recorded.assign(p.begin(), p.end());
    }
    for (int i = 0; i < 100 && !side.holdsTree(); ++i) side.turn();
  };
  const auto holds = [&](MirrorSide& side) {
    if (side.holdsTree() && dirName(side.handler()) == "configSlice" &&
        side.handler()->filteredAttribute()->excluded("description"))
      return true;
    fail(state,
         "the mirror does not hold the tree: " + side.mirror->lastFrameError().stringValue());
    return false;
  };
  try {
    MirrorSide side;
    Orv::Ptr<Log::Sa> sa;
    stream(side, *freshTree(dir), sa);
    if (!holds(side)) return;
  } catch (const Orv::Exception& e) {
    fail(state, e.what());
    return;
  }
  const std::size_t frames = floor.move(recorded, in);
  for (auto _ : state) {
    if (sd.library) {
      // A fresh connection and tree each run, made outside the timing.
      auto side = std::make_unique<MirrorSide>();
      Orv::Ptr<CopyHandlerDir> tree = freshTree(dir);
      Orv::Ptr<Log::Sa> sa;
      const auto t0 = Clock::now();
      try {
        stream(*side, *tree, sa);
      } catch (const Orv::Exception& e) {
        fail(state, e.what());
        return;
      }
      const double t = since(t0);
      iterationTime(state, t);
      libNs.add(t);
      if (!holds(*side)) return;
    }
    if (sd.replay) {
      const auto t0 = Clock::now();
      const std::size_t read = floor.move(recorded, in);
      const double t = since(t0);
      floorNs.add(t);
      if (!sd.library) iterationTime(state, t);
      if (read != frames) {
        fail(state, "the floor read another number of frames than it sent");
        return;
      }
    }
  }
  report(state,
         {"stream fresh tree", "ns/tree", libNs.ns(), floorNs.ns(), Target::ratio, kStreamTarget});
}

}  // namespace

BENCHMARK(BM_StreamChanges)->Name("stream-changes")->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_StreamFreshTree)
    ->Name("stream-fresh-tree")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace Bench
