// Feeds texts to the reference reader: strepToValue for Orv::Dir and the
// entity-hinted sequenceToValueOfPtr, over a small tree with a live reactor.
// Whatever is read must print back to a text that reads the same object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Orv/GenericRef.h"

namespace {

struct Reactor : Orv::PtrInterface {};

struct Fixture {
  Fixture() {
    Orv::Ptr<Orv::Dir> root = new Orv::Dir("fz");
    Orv::Ptr<Orv::Dir> intf = new Orv::Dir("intf");
    root->entityPtrIs("intf", intf);
    intf->entityPtrIs("Ethernet3/1", new Orv::Dir("Ethernet3/1"));
    intf->entityPtrIs("leaf", new Orv::Entity("leaf"));
    Orv::rootDirIs(root);
    Orv::orvRefId(reactor.get());  // "@1" names it
    Orv::Ptr<Reactor> gone = new Reactor;
    Orv::orvRefId(gone.get());  // "@2" named something that died
  }
  Orv::Ptr<Reactor> reactor = new Reactor;
};

void readsBack(const Orv::PtrInterface* p) {
  if (!p) return;
  const std::string t = Orv::valueToStrepOfPtr(p).stringValue();
  std::string::const_iterator it = t.cbegin();
  if (Orv::sequenceToValueOfPtr(it, t.cend(), nullptr).get() != p || it != t.cend()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    readsBack(Orv::strepToValue<Orv::Dir>(text, Orv::OrvType::type("Orv::Dir")).get());
  } catch (const Orv::Exception&) {
  }
  try {
    std::string::const_iterator it = text.cbegin();
    Orv::Ptr<Orv::PtrInterface> p =
        Orv::sequenceToValueOfPtr(it, text.cend(), Orv::OrvType::type("Orv::Entity"));
    if (it < text.cbegin() || it > text.cend()) std::abort();
    readsBack(p.get());
  } catch (const Orv::Exception&) {
  }
  return 0;
}
