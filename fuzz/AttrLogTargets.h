// The live entities the attribute-log fuzz target and its seed writer share:
// each is streamed on the fuzzed connection, so the bytes reach its adapter.
// To fuzz another type's adapter, add a row to liveTargets().
#pragma once

#include <functional>
#include <vector>

#include "Cli/Session/AttrLog.h"
#include "platform/orv/AttrLogFixture.h"

namespace attrlogfuzz {

namespace Log = Orv::NboAttrLog;
using Orv::Ptr;

struct LiveTarget {
  const char* what;
  // Makes the entity and its adapter on out; returns the entity.
  std::function<Ptr<Orv::Entity>(Log::Out* out)> make;
};

template <class SaT>
void streamOn(Orv::Entity* e, Log::Out* out) {
  Log::adapterIs<SaT>(e, Log::kNotificationMask, 0, out, nullptr);
}

inline const std::vector<LiveTarget>& liveTargets() {
  static const std::vector<LiveTarget> targets = {
      {"session handler",
       [](Log::Out* out) {
         Ptr<Cli::Session::EntityCopyGlobalSessionHandler> h =
             new Cli::Session::EntityCopyGlobalSessionHandler("handler");
         h->copiedIs("Linecard3");
         streamOn<Cli::Session::EntityCopyGlobalSessionHandler::OrvNboAttrLogSa>(h.get(), out);
         return Ptr<Orv::Entity>(h);
       }},
      {"attribute filter",
       [](Log::Out* out) {
         Ptr<Cli::Session::AttributeFilter> f = new Cli::Session::AttributeFilter("filter");
         f->excludedIs("description");
         streamOn<Cli::Session::AttributeFilter::OrvNboAttrLogSa>(f.get(), out);
         return Ptr<Orv::Entity>(f);
       }},
      {"holder with a child",
       [](Log::Out* out) {
         attrlogtest::registerHolder();
         Ptr<attrlogtest::Holder> h = new attrlogtest::Holder("holder");
         h->childIs(new attrlogtest::Holder("kid"));
         streamOn<attrlogtest::Holder::OrvNboAttrLogSa>(h.get(), out);
         return Ptr<Orv::Entity>(h);
       }},
  };
  return targets;
}

// The fuzzed side of one connection, its targets streamed (entity ids 2, 4, ...).
struct Side {
  Side()
      : out(new Log::Out(4 * Log::kMaxFrame)),
        in(new Log::In),
        demux(new Log::Demux(out.get(), in.get(), false)) {
    Cli::Session::orvInitAttrLog();
    for (const LiveTarget& t : liveTargets()) {
      entities.push_back(t.make(out.get()));
      drain();
    }
  }
  ~Side() { demux->clear(); }
  void drain() { out->consumed(out->pending().size()); }
  Ptr<Log::Out> out;
  Ptr<Log::In> in;
  Ptr<Log::Demux> demux;
  std::vector<Ptr<Orv::Entity>> entities;
};

}  // namespace attrlogfuzz
