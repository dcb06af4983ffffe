// Two entity types that stream through the record-driven adapter alone
// (Orv/NboAttrLog/Record.h), for its tests and the fuzz target: a Knob holds
// three values and announces none of their changes; a Shelf is a directory
// whose record says its entries are knobs.
//
//   attrlogtest::registerRecordTypes();
//   Ptr<attrlogtest::Shelf> s = new attrlogtest::Shelf("shelf");
//   s->entityPtrIs("fan", new attrlogtest::Knob("fan"));
#pragma once

#include <cstdint>
#include <span>

#include "Orv/Dir.h"
#include "Orv/GenericIf.h"
#include "Orv/NboAttrLog/Record.h"
#include "Orv/Type.h"

namespace attrlogtest {

class Knob : public Orv::Entity {
 public:
  static constexpr Orv::AttributeId onId = 0x102, speedId = 0x103, labelId = 0x104;
  explicit Knob(Orv::Name n) : Entity(std::move(n)) {}
  const char* orvTypeName() const override { return "Test::Knob"; }
  std::span<const Orv::ValueAttr> orvValueAttrs() const override;
  bool on = false;
  std::uint32_t speed = 0;
  Orv::String8 label;
};
inline constexpr Orv::ValueAttr kKnobAttrs[] = {
    Orv::valueAttr<Knob, &Knob::on>("on", Knob::onId),
    Orv::valueAttr<Knob, &Knob::speed>("speed", Knob::speedId),
    Orv::valueAttr<Knob, &Knob::label>("label", Knob::labelId)};
inline std::span<const Orv::ValueAttr> Knob::orvValueAttrs() const { return kKnobAttrs; }

// Its record derives from Orv::Entity, not Orv::Dir, so that the entry
// attribute it lists (entityPtr, of Test::Knob) is its own.
class Shelf : public Orv::Dir {
 public:
  using Dir::Dir;
  const char* orvTypeName() const override { return "Test::Shelf"; }
};

// Registers both with the type registry, the reflective adapters and the
// adapter table (once).
inline void registerRecordTypes() {
  static const bool once = [] {
    Orv::OrvType* entity = Orv::OrvType::type("Orv::Entity");
    Orv::OrvType* knob =
        Orv::defPlatformType("Test::Knob", entity, sizeof(Knob), true,
                             [](const Orv::Name& n) { return Orv::Ptr<Orv::Entity>(new Knob(n)); });
    Orv::genericIfTypeIs<Knob>(knob);
    Orv::OrvType* shelf =
        Orv::defPlatformType("Test::Shelf", entity, sizeof(Shelf), true,
                             [](const Orv::Name& n) { return Orv::Ptr<Orv::Entity>(new Shelf(n)); },
                             {{"entityPtr", "Test::Knob", Orv::Dir::entityPtrAttrId,
                               Orv::AttrFlags(Orv::AttrFlag::objectReference | 0x1, 0x400), 0}});
    Orv::genericIfTypeIs<Shelf>(shelf);
    Orv::NboAttrLog::recordAdapterTypeIs("Test::Knob");
    Orv::NboAttrLog::recordAdapterTypeIs("Test::Shelf");
    return true;
  }();
  (void)once;
}

}  // namespace attrlogtest
