// Writes the seed corpus of fuzz_attrlog into the directory given: streams a
// peer would send to the fuzzed side (AttrLogTargets.h), one file each.
#include <cstdio>
#include <fstream>
#include <string>

#include "AttrLogTargets.h"

namespace {

using namespace attrlogfuzz;

// The peer's end: odd ids, an output whose bytes become a seed.
struct Peer {
  // The demultiplexer is given raw pointers to out and in, so both are declared, and therefore
  // built, before it. The output has room for 16 frames of the largest size, because a seed's
  // messages pile up there until write() takes them.
  Peer()
      : out(new Log::Out(16 * Log::kMaxFrame)),
        in(new Log::In),
        demux(new Log::Demux(out.get(), in.get(), true)) {}
  ~Peer() { demux->clear(); }
  // Saves the pending bytes as one seed and then consumes them. The Peer can go on after that: the
  // next seed written from it holds just the messages added since, as with the three update seeds
  // below.
  void write(const std::string& dir, const char* name) {
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out->pending().data()),
            static_cast<std::streamsize>(out->pending().size()));
    out->consumed(out->pending().size());
  }
  Ptr<Log::Out> out;
  Ptr<Log::In> in;
  Ptr<Log::Demux> demux;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  // Types are registered before anything is streamed. The Side constructor repeats this call, so
  // it has to bear being made more than once.
  Cli::Session::orvInitAttrLog();
  attrlogtest::registerHolder();
  namespace S = Cli::Session;
  using H = S::EntityCopyHandler;
  // These ids follow from the order of the first three rows of liveTargets(). A row put before
  // them, or another entity streamed along with one of them, shifts the numbers and sends the
  // messages below to the wrong entity. Later blocks ask a Side for its ids instead.
  constexpr std::uint64_t handler = 2, filter = 4, holder = 6;
  {
    // Whole entities announced by the peer: each target's type, streamed fresh.
    Peer p;
    Ptr<S::EntityCopyGlobalSessionHandler> h = new S::EntityCopyGlobalSessionHandler("h");
    h->sessionStatusIs(new S::Status("status"));
    h->copiedIs("Linecard3");
    // Gives the handler a queued copy as well, so that its stream holds a keyed entry besides the
    // plain values and the reference.
    h->postAttributeCopyEnq(new Orv::Dir("d"), nullptr, "/p", "mtu");
    streamOn<S::EntityCopyGlobalSessionHandler::OrvNboAttrLogSa>(h.get(), p.out.get());
    Ptr<S::AttributeFilter> f = new S::AttributeFilter("f");
    f->excludedIs("mtu");
    streamOn<S::AttributeFilter::OrvNboAttrLogSa>(f.get(), p.out.get());
    Ptr<attrlogtest::Holder> t = new attrlogtest::Holder("t");
    t->noteIs("note");
    t->dirIs(new Orv::Dir("slices"));
    t->childIs(new attrlogtest::Holder("k"));
    streamOn<attrlogtest::Holder::OrvNboAttrLogSa>(t.get(), p.out.get());
    p.write(dir, "orphans");
  }
  {
    // Updates of the fuzzed side's own entities.
    Peer p;
    Ptr<S::Status> status = new S::Status("status");
    // A message is a header naming entity and attribute, then its values, closed by msgEnd. The
    // values carry no tags, so their order here has to be the one the adapter reads.
    p.out->msgBegin({handler, H::sessionStatusAttrId});
    p.out->entityRef(status.get());
    p.out->msgEnd();
    p.out->msgBegin({handler, H::copiedAttrId, Log::flagData, 0, 0, 0});
    p.out->string("Linecard4");
    p.out->msgEnd();
    p.out->msgBegin({handler, H::postAttributeCopyMetadataAttrId});
    p.out->word32(0);
    p.out->word32(1);
    p.out->msgEnd();
    // Entry 0 of the queue: its index, two entity references of which the second is null, then
    // path and name. The removal after it names the same index, so it finds an entry to take out.
    p.out->msgBegin({handler, H::postAttributeCopyAttrId});
    p.out->word32(0);
    p.out->entityRef(status.get());
    p.out->entityRef(nullptr);
    p.out->string("/path");
    p.out->string("name");
    p.out->msgEnd();
    p.out->msgBegin({handler, Log::removalId(H::postAttributeCopyAttrId), Log::flagRemoval});
    p.out->word32(0);
    p.out->msgEnd();
    p.write(dir, "handler-updates");
    p.out->msgBegin({filter, S::AttributeFilter::excludedAttrId, Log::flagData, 0, 1, 0});
    p.out->string("speed");
    p.out->msgEnd();
    // The live filter starts out excluding "description", so this removal meets a value that is
    // there.
    p.out->msgBegin({filter, Log::removalId(S::AttributeFilter::excludedAttrId), Log::flagRemoval});
    p.out->string("description");
    p.out->msgEnd();
    p.write(dir, "filter-updates");
    p.out->msgBegin({holder, Log::kSyncModeAttrId});
    p.out->word32(2);
    p.out->msgEnd();
    p.out->emptyMsg({holder, attrlogtest::Holder::noteId, Log::flagTransaction, 0, 0, 0});
    // A group carries several attributes of one entity in a single frame, each value led by its
    // attribute id: here the note, then a null directory. The removal group below lists removal
    // ids alone; the live holder has a child for it to drop.
    p.out->msgBegin({holder, Log::kGroupAttrId});
    p.out->word32(attrlogtest::Holder::noteId);
    p.out->string("grouped");
    p.out->word32(attrlogtest::Holder::dirId);
    p.out->entityRef(nullptr);
    p.out->msgEnd();
    p.out->msgBegin({holder, Log::kRemovalGroupAttrId});
    p.out->word32(Log::removalId(attrlogtest::Holder::childId));
    p.out->msgEnd();
    p.out->emptyMsg({holder, attrlogtest::Holder::noteId, Log::flagTransaction, 3, 0, 0});
    p.write(dir, "holder-updates");
  }
  {
    // A copy-handler directory with handler and filter, announced by the peer.
    Peer p;
    Ptr<KorvoEthIntf::CopyHandlerDir> d = KorvoEthIntf::copyHandlerDirFactory("peerCopy");
    auto h = d->configDirCopyHandlerIs();
    h->intfConfigSliceDirIs(new Orv::Dir("peerSlices"));
    h->filteredAttributeIs()->excludedIs("mtu");
    d->orvNboAttrLogSaIs(Log::kNotificationMask, 0, p.out.get(), nullptr);
    p.write(dir, "copy-orphans");
    // The directory lets go of its handler before it is dropped itself, the same step its detach
    // in liveTargets() takes.
    d->configDirCopyHandlerDel();
  }
  {
    // Updates of the fuzzed side's copy-handler directory, under the ids it has there.
    Side side;
    Ptr<KorvoEthIntf::CopyHandlerDir> d;
    for (const Ptr<Orv::Entity>& e : side.entities)
      if (auto c = Orv::ptrCast<KorvoEthIntf::CopyHandlerDir>(e)) d = c;
    using HSa = KorvoEthIntf::EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa;
    using DSa = KorvoEthIntf::CopyHandlerDir::OrvNboAttrLogSa;
    const std::uint64_t dirId = side.demux->entityId(d.get());
    const std::uint64_t hId = side.demux->entityId(d->configDirCopyHandler().get());
    Peer p;
    Ptr<Orv::Dir> slices = new Orv::Dir("peerSlices");
    p.out->msgBegin({hId, HSa::intfConfigSliceDirId});
    p.out->entityRef(slices.get());
    p.out->msgEnd();
    // Takes the live filter away first, so that the reference below fills an empty place with the
    // peer's own filter, which is streamed ahead of it.
    p.out->emptyMsg({hId, Log::removalId(HSa::filteredAttributeId), Log::flagRemoval});
    Ptr<S::AttributeFilter> f = new S::AttributeFilter("peerFilter");
    streamOn<S::AttributeFilter::OrvNboAttrLogSa>(f.get(), p.out.get());
    p.out->msgBegin({hId, HSa::filteredAttributeId, Log::flagData, 0, 0x97, 0});
    p.out->entityRef(f.get());
    p.out->msgEnd();
    // Comes last because it removes the handler that the messages above are addressed to.
    p.out->emptyMsg({dirId, Log::removalId(DSa::configDirCopyHandlerId), Log::flagRemoval});
    p.write(dir, "copy-updates");
  }
  {
    // Frames refused after a valid first part, which must change nothing: a
    // stray word before the end token, a group whose second entry names an
    // entity of a type the fuzzed side cannot make.
    struct Unmakeable : Orv::Entity {
      Unmakeable() : Entity("unmakeable") {}
      const char* orvTypeName() const override { return "No::Such"; }
    };
    Side side;
    Ptr<KorvoEthIntf::CopyHandlerDir> d;
    for (const Ptr<Orv::Entity>& e : side.entities)
      if (auto c = Orv::ptrCast<KorvoEthIntf::CopyHandlerDir>(e)) d = c;
    using HSa = KorvoEthIntf::EthPhyIntfConfigDirCopyHandler::OrvNboAttrLogSa;
    const std::uint64_t hId = side.demux->entityId(d->configDirCopyHandler().get());
    const std::uint64_t fId =
        side.demux->entityId(d->configDirCopyHandler()->filteredAttribute().get());
    Peer p;
    Ptr<Unmakeable> nowhere = new Unmakeable;
    // The first part would show if it were applied: null would replace the live "configSlices"
    // directory. The next two messages likewise add a name the live entity does not hold before
    // their stray word.
    p.out->msgBegin({hId, HSa::intfConfigSliceDirId});
    p.out->entityRef(nullptr);
    p.out->word32(7);
    p.out->msgEnd();
    p.out->msgBegin({fId, S::AttributeFilter::excludedAttrId, Log::flagData, 0, 1, 0});
    p.out->string("evil");
    p.out->word32(7);
    p.out->msgEnd();
    p.out->msgBegin({handler, H::copiedAttrId});
    p.out->string("x");
    p.out->word32(7);
    p.out->msgEnd();
    // The first entry, a queued copy under index 3, is complete and well formed; the second refers
    // to the entity that cannot be made. Applying entries as they are read would leave the copy
    // behind. The two groups after it do the same with a removal and with a note.
    p.out->msgBegin({handler, Log::kGroupAttrId});
    p.out->word32(H::postAttributeCopyAttrId);
    p.out->word32(3);
    p.out->entityRef(nullptr);
    p.out->entityRef(nullptr);
    p.out->string("/p");
    p.out->string("mtu");
    p.out->word32(H::externalDestAttrId);
    p.out->entityRef(nowhere.get());
    p.out->msgEnd();
    p.out->msgBegin({hId, Log::kGroupAttrId});
    p.out->word32(Log::removalId(HSa::filteredAttributeId));
    p.out->word32(HSa::intfConfigSliceDirId);
    p.out->entityRef(nowhere.get());
    p.out->msgEnd();
    p.out->msgBegin({holder, Log::kGroupAttrId});
    p.out->word32(attrlogtest::Holder::noteId);
    p.out->string("grouped");
    p.out->word32(attrlogtest::Holder::childId);
    p.out->entityRef(nowhere.get());
    p.out->msgEnd();
    p.write(dir, "refused-updates");
  }
  {
    // The record-driven adapter's messages: entries added, replaced, removed
    // and reset, a knob's values, and a few it refuses.
    Side side;
    Ptr<Orv::Dir> root;
    // A cast to Orv::Dir does not tell one directory from another, so the name decides.
    for (const Ptr<Orv::Entity>& e : side.entities)
      if (auto r = Orv::ptrCast<Orv::Dir>(e); r && r->name() == "records") root = r;
    const Ptr<Orv::Entity> shelf = root->entityPtr("shelf");
    const std::uint64_t rootId = side.demux->entityId(root.get());
    const std::uint64_t shelfId = side.demux->entityId(shelf.get());
    const std::uint64_t fanId =
        side.demux->entityId(Orv::ptrCast<Orv::Dir>(shelf)->entityPtr("fan").get());
    // Root and shelf are both directories, so one attribute id addresses the entries of either.
    constexpr Orv::AttributeId entries = Orv::Dir::entityPtrAttrId;
    using attrlogtest::Knob;
    Peer p;
    Ptr<Knob> k = new Knob("new");
    streamOn<Log::RecordSa>(k.get(), p.out.get());
    p.out->msgBegin({shelfId, entries});
    p.out->string("new");
    p.out->entityRef(k.get());
    p.out->msgEnd();
    p.out->msgBegin({rootId, entries});
    p.out->string("empty");
    p.out->entityRef(nullptr);
    p.out->msgEnd();
    // The live root holds "hole" as a null entry, so this removes a key that exists but has no
    // entity.
    p.out->msgBegin({rootId, Log::removalId(entries), Log::flagRemoval});
    p.out->string("hole");
    p.out->msgEnd();
    // Record-driven values travel as text, numbers included: "9000" replaces the live speed of
    // 4200. Further down, "maybe" is no value for a switch.
    p.out->msgBegin({fanId, Knob::speedId});
    p.out->string("9000");
    p.out->msgEnd();
    p.out->msgBegin({fanId, Knob::labelId});
    p.out->string("rear fan");
    p.out->msgEnd();
    p.out->msgBegin({fanId, Knob::onId});
    p.out->string("maybe");
    p.out->msgEnd();
    p.out->msgBegin({shelfId, entries});
    p.out->string("not a knob");
    p.out->entityRef(root.get());
    p.out->msgEnd();
    // With no key in the body the removal resets the whole collection, the shelf included, hence
    // its place after the messages for the shelf and the fan.
    p.out->emptyMsg({rootId, Log::removalId(entries), Log::flagRemoval});
    p.write(dir, "record-updates");
  }
  {
    // The data model's messages: a config announced and entered under its
    // id, requests as value entries, an entry removed and a collection
    // reset, and the keys, entities and values it refuses.
    Side side;
    Ptr<Interface::EthPhyIntfConfigDir> configs;
    Ptr<Interface::EthPhyIntfStatusDir> statuses;
    for (const Ptr<Orv::Entity>& e : side.entities) {
      if (auto c = Orv::ptrCast<Interface::EthPhyIntfConfigDir>(e)) configs = c;
      if (auto st = Orv::ptrCast<Interface::EthPhyIntfStatusDir>(e)) statuses = st;
    }
    const std::uint64_t configsId = side.demux->entityId(configs.get());
    const std::uint64_t statusesId = side.demux->entityId(statuses.get());
    // The live status directory already has this interface, with its link up, so the "false" sent
    // below is a real change.
    const std::uint64_t statusId = side.demux->entityId(statuses->intfStatus("Ethernet3/1").get());
    using D = Interface::EthPhyIntfConfigDir;
    Peer p;
    Ptr<Interface::EthPhyIntfConfig> c = new Interface::EthPhyIntfConfig("Ethernet3/2");
    c->speedIs(100000);
    streamOn<Log::RecordSa>(c.get(), p.out.get());
    const auto entry = [&](std::uint64_t to, Orv::AttributeId id, const char* key,
                           const Orv::Entity* e) {
      p.out->msgBegin({to, id});
      p.out->string(key);
      p.out->entityRef(e);
      p.out->msgEnd();
    };
    // The key is one string made of interface and requester, in the form the snapshot prints, and
    // the value is text too.
    const auto request = [&](const char* key, const char* value) {
      p.out->msgBegin({configsId, D::intfConfigRequestAttrId});
      p.out->string(key);
      p.out->string(value);
      p.out->msgEnd();
    };
    entry(configsId, D::intfConfigAttrId, "Ethernet3/2", c.get());
    request("(Ethernet3/2, Lldp)", "true");
    // Turns round a request the live directory holds as true; the removal after it names the other
    // request held there.
    request("(Ethernet3/1, Korvo)", "false");
    p.out->msgBegin({configsId, Log::removalId(D::intfConfigRequestAttrId), Log::flagRemoval});
    p.out->string("(Ethernet3/1, Cli)");
    p.out->msgEnd();
    p.out->msgBegin({statusId, Interface::EthPhyIntfStatus::linkUpAttrId});
    p.out->string("false");
    p.out->msgEnd();
    // From here come the refusals: a config named Ethernet3/2 under another key, an interface
    // number with a leading zero, a request key without the space after its comma, and "yes" for a
    // truth value.
    entry(configsId, D::intfConfigAttrId, "Ethernet3/9", c.get());
    entry(configsId, D::intfConfigAttrId, "Ethernet03/2", c.get());
    request("(Ethernet3/2,Lldp)", "true");
    request("(Ethernet3/2, Lldp)", "yes");
    p.out->emptyMsg({statusesId, Log::removalId(Interface::EthPhyIntfStatusDir::intfStatusAttrId),
                     Log::flagRemoval});
    p.write(dir, "datamodel-updates");
  }
  return 0;
}
