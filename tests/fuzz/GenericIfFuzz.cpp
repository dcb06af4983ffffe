// Turns bytes into attribute operations on a wired agent and on a copy
// handler, all through the registry: targets, attribute ids (own, framework,
// inherited, skipped and unknown ones), operation ids, indexes, argument
// lists of any length and element type, read-only adapters and iteration.
// Every outcome is a result or an Orv::Exception; anything else (another
// exception, a crash, a sanitizer report) is a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Interface/GenericIf.h"
#include "KorvoEthIntfCopy/CopyHandlerDir.h"
#include "Orv/GenericIf.h"
#include "tests/KorvoEthIntf/TypedAgent.h"
#include "tools/chassis/Chassis.h"

namespace {

using G = Orv::GenericIf;
using GPtr = Orv::Ptr<G>;

class Bytes {
 public:
  Bytes(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool more() const { return i_ < n_; }
  std::uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
  std::uint32_t word() {
    std::uint32_t w = 0;
    for (int k = 0; k < 4; ++k) w = (w << 8) | byte();
    return w;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

GPtr adapterOn(const Orv::PtrInterface* o, bool readOnly) {
  return Orv::OrvType::genericIf(Orv::Ptr<const Orv::PtrInterface>(o), readOnly);
}

struct World {
  KorvoSim::Chassis c;
  Orv::Ptr<KorvoEthIntf::CopyHandlerDir> copyDir = KorvoEthIntf::copyHandlerDirFactory("copy");
  Orv::Ptr<KorvoEthIntf::EthPhyIntfConfigDirCopyHandler> handler;
  std::vector<GPtr> pool;  // adapters the operations work on and with

  World() {
    c.sliceIs("Linecard3");
    c.statusIs("Linecard3", "Ethernet3/1");
    c.counterIs("Linecard3", "Ethernet3/1", "inOctets");
    c.drain();
    handler = copyDir->configDirCopyHandlerIs();
    const auto a = agentOf(c);
    for (const Orv::PtrInterface* o : std::initializer_list<const Orv::PtrInterface*>{
             a.get(), a->allEthDir().get(), a->allEthReactor().get(), a->ethConfigReactor().get(),
             a->ethPhyInfStatusSliceDirReactor().get(), a->ethPhyInfConfigSliceDirReactor().get(),
             a->allIntfCounterReactor().get(), copyDir.get(), copyDir->configDirCopyHandler().get(),
             c.activity.get(), c.configSliceDir.get(), c.counterPtrDir.get(),
             c.allEthPhyIntfStatusDir.get()})
      pool.push_back(adapterOn(o, false));
  }

  // References set through the interface may close a cycle of counted
  // pointers through a copy handler (its external destination naming its own
  // container, a queued copy naming either): like any host, the harness breaks
  // what it linked before it lets go.
  ~World() {
    for (const auto& h : {handler, copyDir->configDirCopyHandler()}) {
      if (!h) continue;
      h->externalDestIs(nullptr);
      h->handlerTableIs(nullptr);
      h->sessionStatusIs(nullptr);
      std::vector<std::uint32_t> queued;
      for (const auto& entry : h->postAttributeCopies()) queued.push_back(entry.first);
      for (const std::uint32_t i : queued) h->postAttributeCopyDel(i);
    }
  }

  GPtr pick(Bytes& b) { return pool[b.byte() % pool.size()]; }

  // A value, an adapter of the pool, a list, or null.
  GPtr element(Bytes& b, int depth) {
    switch (b.byte() % 9) {
      case 0:
        return nullptr;
      case 1:
        return Orv::genericIfOfValue(b.byte() % 2 == 0, b.byte() % 2 == 0);
      case 2: {
        static const char* const names[] = {"Linecard3", "Linecard4", "", "eth", "Korvo", "Cli"};
        return Orv::genericIfOfValue(Orv::String8(names[b.byte() % 6]), false);
      }
      case 3:
        return Orv::genericIfOfValue(Pomix::IntfId(b.byte() % 2 ? "Ethernet3/1" : "Ethernet4/2"),
                                     false);
      case 4:
        return Orv::genericIfOfValue(Interface::IntfConfigRequest{Pomix::IntfId("Ethernet3/1"),
                                                                  b.byte() % 2 ? "Korvo" : "Cli"},
                                     false);
      case 5:
        return Orv::genericIfOfValue(static_cast<unsigned>(b.byte()), false);
      case 6:
        if (depth < 2) return list(b, depth + 1);
        return nullptr;
      default:
        return pick(b);
    }
  }
  GPtr list(Bytes& b, int depth) {
    Orv::Ptr<G::List_> l = new G::List_(b.byte() % 8 == 0);
    // Now and then longer than a list may be (refused past List_::maxLength).
    const std::uint8_t k = b.byte();
    for (int n = k >= 250 ? 66 : k % 13; n > 0 && b.more(); --n) l->elementEnq(element(b, depth));
    return l;
  }

  Orv::AttributeId attributeOf(Bytes& b, G& g) {
    const Orv::OrvAttrDir& dir = g.type()->attrDir();
    static const Orv::AttributeId others[] = {0,   1,   2,   3,     133,   135, 139,
                                              141, 154, 263, 0x182, 0x185, 9999};
    const std::uint8_t k = b.byte();
    if (k < 160 && !dir.empty()) return (*(dir.begin() + k % dir.size()))->id();
    if (k < 250) return others[k % std::size(others)];
    return b.word();
  }

  void step(Bytes& b) {
    GPtr target = pick(b);
    if (!target) return;
    const std::uint8_t how = b.byte();
    if (how % 4 == 0 && target->genericObject())
      target = adapterOn(target->genericObject(), true);  // the read-only view
    const Orv::AttributeId id = attributeOf(b, *target);
    static const G::OpId ops[] = {0, 1, 2, 3, 128, 129, 130, -1};
    const G::OpId op = b.byte() < 240 ? ops[b.byte() % 8] : static_cast<G::OpId>(b.word());
    if (how % 16 == 5) {
      iterate(b, *target, id);
      return;
    }
    G::AttributeOp request(id, op);
    if (id == 0) {
      static const char* const framework[] = {"orvFwkActivity", "hasNotificationActiveIs",
                                              "orvDoZombieReactors", "fwkKey", "nothing"};
      request = G::AttributeOp(Orv::String8(framework[b.byte() % 5]), op);
    }
    const GPtr index = b.byte() % 3 == 0 ? element(b, 1) : nullptr;
    const GPtr value = element(b, 0);
    GPtr result = target->attributeOp(request, index, value);
    if (result) {
      if (target->isReadOnly() && !result->isReadOnly()) __builtin_trap();
      (void)result->strRep();
      if (pool.size() < 32) pool.push_back(result);
    }
  }

  void iterate(Bytes& b, G& g, Orv::AttributeId id) {
    G::IterState* s = b.byte() % 2 ? g.attributeIteratorConst(id)
                                   : g.attributeIteratorKeyConst(id, element(b, 1));
    for (int n = 0; n < 64 && g.attributeIterator_nonNull(s); ++n) {
      if (g.attributeIterator_iterKey(s)->isReadOnly() == false) __builtin_trap();
      if (GPtr o = g.attributeIterator_iterObj(s)) (void)o->strRep();
      if (b.byte() % 4 == 0) c.sliceDel("Linecard3");  // the collection changes meanwhile
      g.attributeIterator_iterInc(s);
    }
    g.attributeIterator_iterDel(s);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World w;
  Bytes b(data, size);
  for (int steps = 0; steps < 64 && b.more(); ++steps) {
    try {
      w.step(b);
    } catch (const Orv::Exception&) {
    }
    w.c.drain();
  }
  return 0;
}
