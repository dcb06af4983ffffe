// A small streamable entity for the attribute-log tests (and the fuzz target):
// a Holder has a directory reference, a note and an instantiating child Holder.
#pragma once

#include "Orv/Dir.h"
#include "Orv/NboAttrLog.h"
#include "Orv/Type.h"

namespace attrlogtest {

using Orv::AttributeId;
using Orv::Ptr;
namespace Log = Orv::NboAttrLog;

// Holds three attributes whose setters announce real changes, and pairs them with a nested stream
// adapter. A local change runs from setter to announcement to the adapter's Watch, which reports
// the attribute id through changed; orvWriteAttr then picks the value to write by that id.
// Incoming data is staged first and applied later through the same setters, so applying a value
// equal to the current one announces nothing.
class Holder : public Orv::Entity {
 public:
  static constexpr AttributeId dirId = 0x102;
  static constexpr AttributeId noteId = 0x103;
  static constexpr AttributeId childId = 0x104;

  class NotifieeConst : public Orv::Entity::NotifieeConst {
   public:
    virtual void onDir() {}
    virtual void onNote() {}
    virtual void onChild() {}
  };
  class OrvNboAttrLogSa;

  explicit Holder(Orv::Name n) : Entity(std::move(n)) {}
  const char* orvTypeName() const override { return "Test::Holder"; }

  const Ptr<Orv::Dir>& dir() const noexcept { return dir_; }
  void dirIs(const Ptr<Orv::Dir>& d) {
    if (d == dir_) return;
    dir_ = d;
    orvNotifiees().announce<NotifieeConst>(dirId, [](NotifieeConst& n) { n.onDir(); });
  }
  const Orv::String8& note() const noexcept { return note_; }
  void noteIs(const Orv::String8& s) {
    if (s == note_) return;
    note_ = s;
    orvNotifiees().announce<NotifieeConst>(noteId, [](NotifieeConst& n) { n.onNote(); });
  }
  const Ptr<Holder>& child() const noexcept { return child_; }
  void childIs(const Ptr<Holder>& c) {
    if (c == child_) return;
    // The old child's parent link is cleared while child_ still holds a reference, since the
    // assignment below may release the last one. The new child gets its parent before the
    // announcement, so notifiees see it fully attached.
    if (child_) child_->parentIs(nullptr);
    child_ = c;
    if (c) c->parentIs(this), c->parentAttrIdIs(childId);
    orvNotifiees().announce<NotifieeConst>(childId, [](NotifieeConst& n) { n.onChild(); });
  }
  void childDel() { childIs(nullptr); }

 protected:
  ~Holder() override {
    // A child still referenced elsewhere outlives this holder and must not keep a parent link to
    // it.
    if (child_) child_->parentIs(nullptr);
  }

 private:
  Ptr<Orv::Dir> dir_;
  Orv::String8 note_;
  Ptr<Holder> child_;
};

class Holder::OrvNboAttrLogSa : public Orv::Entity::OrvNboAttrLogSa {
 public:
  static constexpr StreamedAttr kAttrs[] = {
      {dirId, 0, false}, {noteId, 0, false}, {childId, Log::removalId(childId), true}};

  OrvNboAttrLogSa(Orv_BitSet b, Orv::Entity* e, unsigned c, Out* o, Base* p) : Base(b, e, c, o, p) {
    notifieeIs<Watch>();
  }
  Holder* holder() const { return static_cast<Holder*>(notifier()); }
  std::span<const StreamedAttr> orvAttrs() const override { return kAttrs; }
  void orvWriteAttr(AttributeId id) override {
    if (id == dirId) return writeRef(id, holder()->dir().get());
    if (id == noteId) return writeString(id, holder()->note());
    writeChild(id, holder()->child().get());
  }
  bool orvStageAttr(AttributeId id, In& in, Staged& s) override {
    // The comma expression stores the decoded value, then returns true. Nothing here touches the
    // holder.
    if (id == dirId) return s.ref[0] = in.entity<Orv::Dir>(), true;
    if (id == noteId) return s.names.emplaceBack(in.nextStringView()), true;
    if (id == childId) return s.ref[0] = in.entity<Holder>(), true;
    // A removal carries no value, so nothing is read from the stream; any other unknown id yields
    // false.
    return id == Log::removalId(childId);
  }
  void orvApplyStaged(const Staged& s) override {
    if (s.id == dirId) return holder()->dirIs(stagedAs<Orv::Dir>(s.ref[0]));
    if (s.id == noteId) return holder()->noteIs(Orv::String8(s.names[0]));
    if (s.id == childId) return holder()->childIs(stagedAs<Holder>(s.ref[0]));
    // Reached for the removal id, the only other one that staging accepts. An id added to
    // orvStageAttr without a branch here would delete the child.
    holder()->childDel();
  }
  Ptr<Base> orvChildAdapterIs(AttributeId, Orv::Entity* child) override {
    // A null child asks for the current child's existing adapter; otherwise one is set up with
    // this adapter's notification bits, less 0x400, and this adapter as its parent.
    if (!child) return Log::adapterOf(holder()->child().get(), out());
    return Log::adapterIs<OrvNboAttrLogSa>(child, notificationBits() & ~Orv_BitSet(0x400), 1, out(),
                                           this);
  }

 private:
  class Watch : public NotifieeAdapter<Holder::NotifieeConst> {
   public:
    using NotifieeAdapter::NotifieeAdapter;
    void onDir() override { changed(dirId); }
    void onNote() override { changed(noteId); }
    void onChild() override { changed(childId); }
  };
};

// Registers Test::Holder with the type registry and the adapter table (once).
inline void registerHolder() {
  // The static's initializer runs on the first call only, so every test may call this freely.
  static const bool once = [] {
    Orv::defPlatformType("Test::Holder", Orv::OrvType::type("Orv::Entity"), sizeof(Holder), true,
                         [](const Orv::Name& n) { return Ptr<Orv::Entity>(new Holder(n)); });
    Log::adapterTypeIs("Test::Holder", &Log::makeAdapter<Holder, Holder::OrvNboAttrLogSa>);
    return true;
  }();
  (void)once;
}

}  // namespace attrlogtest
