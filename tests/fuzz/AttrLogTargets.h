// The live entities the attribute-log fuzz target and its seed writer share:
// each is streamed on the fuzzed connection, so the bytes reach its adapter.
// To fuzz another type's adapter, add a row to liveTargets().
#pragma once

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Cli/Session/AttrLog.h"
#include "Interface/AttrLog.h"
#include "Interface/GenericIf.h"
#include "Interface/Interface.h"
#include "KorvoEthIntfCopy/AttrLog.h"
#include "platform/orv/AttrLogFixture.h"
#include "platform/orv/RecordFixture.h"

namespace attrlogfuzz {

namespace Log = Orv::NboAttrLog;
using Orv::Ptr;

// Sets up one end of an attribute-log connection with live entities on it, and prints its state as
// text for comparison. Building a Side runs make of each liveTargets() row, which fills an entity
// and streams it on the output; the bytes are then discarded, leaving entity and adapter bound
// under an id. Input fed to the Side then reaches those adapters, and snapshot() shows what
// changed. The seed writer has the ids of the first three rows written in as 2, 4 and 6, so new
// rows belong at the end.
struct LiveTarget {
  const char* what;
  // Makes the entity and its adapter on out; returns the entity.
  std::function<Ptr<Orv::Entity>(Log::Out* out)> make;
  // Drops the references an entity of this kind holds (nothing for other
  // kinds). The peer may make entities refer to each other in a ring, which
  // counted pointers never free; teardown breaks such rings.
  std::function<void(Orv::Entity*)> detach;
};

// Puts an adapter of type SaT for e on the output. The callers set the entity's values first and
// keep their own Ptr to it, since e is a plain pointer.
template <class SaT>
void streamOn(Orv::Entity* e, Log::Out* out) {
  Log::adapterIs<SaT>(e, Log::kNotificationMask, 0, out, nullptr);
}

// Built on first use and shared by all Sides. It holds just the functions, so each Side still gets
// entities of its own.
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
         // Casts to the base handler, as snapshot() does, so the entities a peer announces are
         // covered along with the live one. detach is called with entities of other kinds too, for
         // which the cast gives null.
         auto* h = dynamic_cast<Cli::Session::EntityCopyHandler*>(e);
         if (!h) return;
         h->externalDestIs(nullptr);
         // Deleting changes the collection, so the first entry is looked up afresh each time
         // round.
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
         // Gives a child removal something to remove; the seed writer relies on it.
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
         // The directory sets up its own streaming here, with the same arguments streamOn would
         // pass.
         d->orvNboAttrLogSaIs(Log::kNotificationMask, 0, out, nullptr);
         return Ptr<Orv::Entity>(d);
       },
       [](Orv::Entity* e) {
         if (auto* d = dynamic_cast<KorvoEthIntf::CopyHandlerDir*>(e)) d->configDirCopyHandlerDel();
       }},
      {"directory with a shelf of knobs, streamed by their records",
       [](Log::Out* out) {
         attrlogtest::registerRecordTypes();
         Ptr<Orv::Dir> root = new Orv::Dir("records");
         Ptr<attrlogtest::Shelf> shelf = new attrlogtest::Shelf("shelf");
         Ptr<attrlogtest::Knob> k = new attrlogtest::Knob("fan");
         k->speed = 4200;
         shelf->entityPtrIs("fan", k);
         root->entityPtrIs("shelf", shelf);
         // A key with a null entity, a state that differs from having no entry; the seeds remove
         // it by name.
         root->entityPtrIs("hole", nullptr);
         streamOn<Log::RecordSa>(root.get(), out);
         return Ptr<Orv::Entity>(root);
       },
       [](Orv::Entity* e) {
         // The peer may enter a directory into itself or into its own entries.
         if (auto* d = dynamic_cast<Orv::Dir*>(e))
           while (d->entityPtrCount()) d->entityPtrDel(d->entityPtrs().begin().key());
       }},
      {"slice config and status directories, streamed by their records",
       [](Log::Out* out) {
         // Runs before the first record of this module is streamed. The status row below makes no
         // such call itself, so it stays behind this one.
         Interface::orvInitAttrLog();
         Ptr<Interface::EthPhyIntfConfigDir> d = new Interface::EthPhyIntfConfigDir("Linecard3");
         d->intfConfigIs("Ethernet3/1")->mtuIs(9214);
         // One request true and one false: the seeds turn the first round and remove the second.
         d->intfConfigRequestIs({"Ethernet3/1", "Korvo"}, true);
         d->intfConfigRequestIs({"Ethernet3/1", "Cli"}, false);
         streamOn<Log::RecordSa>(d.get(), out);
         return Ptr<Orv::Entity>(d);
       },
       [](Orv::Entity*) {}},
      {"slice status directory",
       [](Log::Out* out) {
         Ptr<Interface::EthPhyIntfStatusDir> d = new Interface::EthPhyIntfStatusDir("Linecard3");
         d->intfStatusIs(Pomix::IntfId("Ethernet3/1"))->linkUpIs(true);
         streamOn<Log::RecordSa>(d.get(), out);
         return Ptr<Orv::Entity>(d);
       },
       [](Orv::Entity*) {}},
  };
  return targets;
}

// The fuzzed side of one connection, its targets streamed (entity ids 2, 4, ...).
struct Side {
  // The output holds four frames of the largest size. That has to suffice for a single target, not
  // for all of them, because the constructor drains after each one.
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
    // The list is copied before clear() empties the connection, as it also names entities the peer
    // made, which the entities member lacks. The copied pointers keep all of them alive while
    // references are cut, so a detach cannot free an entity the loop has yet to visit.
    const std::vector<Ptr<Orv::Entity>> all = demux->entities();
    demux->clear();
    for (const Ptr<Orv::Entity>& e : all)
      for (const LiveTarget& t : liveTargets()) t.detach(e.get());
  }
  // Discards what the side has written. Nothing reads this output, and without the call it would
  // fill up.
  void drain() { out->consumed(out->pending().size()); }
  // Order matters: demux gets pointers to out and in, so they are built before it and destroyed
  // after it.
  Ptr<Log::Out> out;
  Ptr<Log::In> in;
  Ptr<Log::Demux> demux;
  std::vector<Ptr<Orv::Entity>> entities;
};

// Everything the fuzzed side holds, as text: the connection's tables and what
// the budget counts, then every entity bound on it (by id) with its streamed
// attributes; an entity it refers to by its id and name. A refused input
// must leave this as it was.
inline std::string snapshot(const Side& side) {
  const Log::Demux& d = *side.demux;
  // Sorted by id so that equal states give equal text whatever order the demultiplexer lists its
  // entities in. The names and entries below are sorted for the same reason.
  std::vector<std::pair<std::uint64_t, Ptr<Orv::Entity>>> bound;
  for (const Ptr<Orv::Entity>& e : d.entities()) bound.emplace_back(d.entityId(e.get()), e);
  std::sort(bound.begin(), bound.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });
  std::ostringstream os;
  // These totals catch changes no entity shows, such as an id or a peer's name kept from a refused
  // frame.
  os << "ids " << d.boundIds() << " adapters " << d.adapterCount() << " names " << d.peerNameBytes()
     << " entries " << d.held().entries << " bytes " << d.held().bytes << "\n";
  // Names an entity without descending into it, so a ring of references cannot make the snapshot
  // run forever.
  const auto ref = [&](const Orv::Entity* e) {
    if (!e) return std::string("none");
    return "#" + std::to_string(d.entityId(e)) + ":" + e->name().stringValue();
  };
  const auto sorted = [](auto names) {
    std::vector<std::string> v;
    for (const auto& n : names) v.push_back(n.stringValue());
    std::sort(v.begin(), v.end());
    return v;
  };
  for (const auto& [id, e] : bound) {
    os << id << " " << e->orvTypeName() << " " << e->name().stringValue()
       << (d.adapter(id) ? " streamed" : "") << " parent " << ref(e->parent()) << "\n";
    // The casts are separate tests, not alternatives: an entity that matches several types gets
    // the lines of each.
    if (auto* h = dynamic_cast<const Cli::Session::EntityCopyHandler*>(e.get())) {
      os << "  status " << ref(h->sessionStatus().get()) << " table "
         << ref(h->handlerTable().get()) << " dest " << ref(h->externalDest().get()) << " meta "
         << h->postAttributeCopyMetadata().head << " " << h->postAttributeCopyMetadata().tail
         << "\n";
      for (const auto& n : sorted(h->copiedNames())) os << "  copied " << n << "\n";
      for (const auto& [i, p] : h->postAttributeCopies())
        os << "  pac " << i << " " << ref(p.dest.get()) << " " << ref(p.src.get()) << " "
           << p.path.stringValue() << " " << p.name.stringValue() << "\n";
    }
    if (auto* f = dynamic_cast<const Cli::Session::AttributeFilter*>(e.get()))
      for (const auto& n : sorted(f->excludedNames())) os << "  excluded " << n << "\n";
    if (auto* h = dynamic_cast<const attrlogtest::Holder*>(e.get()))
      os << "  dir " << ref(h->dir().get()) << " note " << h->note().stringValue() << " child "
         << ref(h->child().get()) << "\n";
    if (auto* c = dynamic_cast<const KorvoEthIntf::CopyHandlerDir*>(e.get()))
      os << "  handler " << ref(c->configDirCopyHandler().get()) << "\n";
    if (auto* h = dynamic_cast<const KorvoEthIntf::EthPhyIntfConfigDirCopyHandler*>(e.get()))
      os << "  slices " << ref(h->intfConfigSliceDir().get()) << " filter "
         << ref(h->filteredAttribute().get()) << "\n";
    if (auto* dir = dynamic_cast<const Orv::Dir*>(e.get())) {
      std::vector<std::string> entries;
      for (auto it = dir->entityPtrs().begin(); it; ++it)
        entries.push_back(it.key().stringValue() + " " + ref(it.value().get()));
      std::sort(entries.begin(), entries.end());
      for (const std::string& x : entries) os << "  entry " << x << "\n";
    }
    // Gathers the lines of the config and status directories, with a leading word to tell configs
    // from requests.
    std::vector<std::string> model;
    if (auto* c = dynamic_cast<const Interface::EthPhyIntfConfigDir*>(e.get())) {
      for (auto it = c->intfConfigs().begin(); it; ++it)
        model.push_back("config " + it.key().stringValue().stringValue() + " " +
                        ref(it.value().get()));
      for (auto it = c->intfConfigRequests().begin(); it; ++it)
        model.push_back(
            "request " +
            Orv::ValueTraits<Interface::IntfConfigRequest>::text(it.key()).stringValue() +
            (it.value() ? " true" : " false"));
    }
    if (auto* st = dynamic_cast<const Interface::EthPhyIntfStatusDir*>(e.get()))
      for (auto it = st->intfStatuses().begin(); it; ++it)
        model.push_back("status " + it.key().stringValue().stringValue() + " " +
                        ref(it.value().get()));
    std::sort(model.begin(), model.end());
    for (const std::string& x : model) os << "  " << x << "\n";
    // Covers types that list their value attributes, with no cast needed here. State kept outside
    // that list needs a branch above, or a refused frame could change it unnoticed.
    for (const Orv::ValueAttr& v : e->orvValueAttrs())
      os << "  " << v.name << " " << v.text(*e) << "\n";
  }
  return os.str();
}

}  // namespace attrlogfuzz
