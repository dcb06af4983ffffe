// The live entities the attribute-log fuzz target and its seed writer share:
// each is streamed on the fuzzed connection, so the bytes reach its adapter.
// To fuzz another type's adapter, add a row to liveTargets().
#pragma once

#include <functional>
#include <vector>

#include "Cli/Session/AttrLog.h"
#include "KorvoEthIntfCopy/AttrLog.h"
#include "platform/orv/AttrLogFixture.h"

namespace attrlogfuzz {

namespace Log = Orv::NboAttrLog;
using Orv::Ptr;

struct LiveTarget {
  const char* what;
  // Makes the entity and its adapter on out; returns the entity.
  std::function<Ptr<Orv::Entity>(Log::Out* out)> make;
  // Drops the references an entity of this kind holds (nothing for other
  // kinds). The peer may make entities refer to each other in a ring, which
  // counted pointers never free; teardown breaks such rings.
  std::function<void(Orv::Entity*)> detach;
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
       },
       [](Orv::Entity* e) {
         auto* h = dynamic_cast<Cli::Session::EntityCopyHandler*>(e);
         if (!h) return;
         h->externalDestIs(nullptr);
         while (!h->postAttributeCopies().empty())
           h->postAttributeCopyDel(h->postAttributeCopies().begin()->first);
       }},
      {"attribute filter",
       [](Log::Out* out) {
         Ptr<Cli::Session::AttributeFilter> f = new Cli::Session::AttributeFilter("filter");
         f->excludedIs("description");
         streamOn<Cli::Session::AttributeFilter::OrvNboAttrLogSa>(f.get(), out);
         return Ptr<Orv::Entity>(f);
       },
       [](Orv::Entity*) {}},
      {"holder with a child",
       [](Log::Out* out) {
         attrlogtest::registerHolder();
         Ptr<attrlogtest::Holder> h = new attrlogtest::Holder("holder");
         h->childIs(new attrlogtest::Holder("kid"));
         streamOn<attrlogtest::Holder::OrvNboAttrLogSa>(h.get(), out);
         return Ptr<Orv::Entity>(h);
       },
       [](Orv::Entity* e) {
         if (auto* h = dynamic_cast<attrlogtest::Holder*>(e)) h->childDel();
       }},
      {"copy-handler directory with handler and filter",
       [](Log::Out* out) {
         Ptr<KorvoEthIntf::CopyHandlerDir> d = KorvoEthIntf::copyHandlerDirFactory("ethIntfCopy");
         auto h = d->configDirCopyHandlerIs();
         h->intfConfigSliceDirIs(new Orv::Dir("configSlices"));
         h->filteredAttributeIs()->excludedIs("description");
         d->orvNboAttrLogSaIs(Log::kNotificationMask, 0, out, nullptr);
         return Ptr<Orv::Entity>(d);
       },
       [](Orv::Entity* e) {
         if (auto* d = dynamic_cast<KorvoEthIntf::CopyHandlerDir*>(e)) d->configDirCopyHandlerDel();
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
  ~Side() {
    const std::vector<Ptr<Orv::Entity>> all = demux->entities();
    demux->clear();
    for (const Ptr<Orv::Entity>& e : all)
      for (const LiveTarget& t : liveTargets()) t.detach(e.get());
  }
  void drain() { out->consumed(out->pending().size()); }
  Ptr<Log::Out> out;
  Ptr<Log::In> in;
  Ptr<Log::Demux> demux;
  std::vector<Ptr<Orv::Entity>> entities;
};

}  // namespace attrlogfuzz
