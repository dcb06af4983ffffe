// The attribute log's adapter: Entity::OrvNboAttrLogSa, the base of every
// entity's stream adapter, with the notifiee adapter that feeds it and the
// type record that makes an entity from an orphan announcement. How an
// adapter is bound to a connection and made by type name is the
// demultiplexer's (Orv/NboAttrLog/Demux.h), which the adapter names only as
// a friend here.
//
//   class Box::OrvNboAttrLogSa : public Orv::Entity::OrvNboAttrLogSa { ... };  // see below
//   auto sa = NboAttrLog::adapterIs<Box::OrvNboAttrLogSa>(box.get(), kNotificationMask, 0,
//                                                         conn->out(), nullptr);
//   box->noteIs("x");   // the notifiee calls sa->attrChanged(0x103): written, or left dirty
//
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "Orv/Entity.h"
#include "Orv/InlineVector.h"
#include "Orv/NboAttrLog/FlowControl.h"
#include "Orv/NboAttrLog/Streams.h"
#include "Orv/NboAttrLog/Wire.h"
#include "Orv/SharedAlloc.h"
#include "Orv/Type.h"

namespace Orv {

namespace NboAttrLog {

// The notification bits an adapter's flags are replaced with (child
// adapters inherit them all but 0x400). 0x2000000, outside the mask, is kept
// across replacements: an adapter that holds it sends no child-present message.
inline constexpr Orv_BitSet kNotificationMask = 0x1ffffff;
inline constexpr Orv_BitSet kBitNoChildPresent = 0x2000000;

// The room an adapter keeps for its notifiee: enough for a notifiee adapter
// over an entity type's notifiee class that adds no members of its own.
inline constexpr std::size_t kNotifieeRoom = sizeof(Entity::NotifieeConst) + sizeof(void*);

class Demux;

}  // namespace NboAttrLog

// The base of every entity's stream adapter: one per entity and output.
//
// A derived adapter lists its attributes (orvAttrs, ascending ids, base rows
// first), writes one attribute (orvWriteAttr), reads and checks one attribute
// change from the peer (orvStageAttr) and applies it once the whole message
// was checked (orvApplyStaged); it registers a notifiee on its entity whose
// callbacks call attrChanged(id). Everything else (flow-out and its resume
// ids, dirty flags, read-only proxies, the flow-in state that keeps a change
// from going back to the peer that sent it, orphan announcements, children's
// adapters) is done here.
//
// A derived adapter streaming one reference (dir, 0x102) and one
// instantiating child (filter, 0x103), with the notifiee that feeds it:
//
//   class Box::OrvNboAttrLogSa : public Orv::Entity::OrvNboAttrLogSa {
//    public:
//     static constexpr StreamedAttr kAttrs[] = {{0x102, 0, false},
//                                           {0x103, NboAttrLog::removalId(0x103), true}};
//     OrvNboAttrLogSa(Orv_BitSet b, Orv::Entity* e, unsigned c, Out* o, Base* p)
//         : Base(b, e, c, o, p) {
//       notifieeIs<Watch>();   // made in the adapter's own allocation
//     }
//     Box* box() const { return static_cast<Box*>(notifier()); }
//     std::span<const StreamedAttr> orvAttrs() const override { return kAttrs; }
//     void orvWriteAttr(AttributeId id) override {
//       if (id == 0x102) return writeRef(id, box()->dir().get());
//       writeChild(id, box()->filter().get());   // child present, or removed
//     }
//     bool orvStageAttr(AttributeId id, In& in, Staged& s) override {
//       if (id == 0x102) return s.ref[0] = in.entity<Orv::Dir>(), true;
//       if (id == 0x103) return s.ref[0] = in.entity<AttributeFilter>(), true;
//       return id == NboAttrLog::removalId(0x103);   // else not one of ours: refused
//     }
//     void orvApplyStaged(const Staged& s) override {
//       if (s.id == 0x102) box()->dirIs(stagedAs<Orv::Dir>(s.ref[0]));
//       else if (s.id == 0x103) box()->filterIs(stagedAs<AttributeFilter>(s.ref[0]));
//       else box()->filterDel();
//     }
//     // The child's adapter on this output; with a null child, the existing one only.
//     Ptr<Base> orvChildAdapterIs(AttributeId, Orv::Entity* child) override {
//       if (!child) return NboAttrLog::adapterOf(box()->filter().get(), out());
//       return NboAttrLog::adapterIs<AttributeFilter::OrvNboAttrLogSa>(
//           child, notificationBits() & ~Orv_BitSet(0x400), 1, out(), this);
//     }
//    private:
//     struct Watch : NotifieeAdapter<Box::NotifieeConst> {
//       using NotifieeAdapter::NotifieeAdapter;
//       void onDir() override { changed(0x102); }
//       void onFilter() override { changed(0x103); }
//     };
//   };
//   // and once, for entities the peer announces:
//   NboAttrLog::adapterTypeIs("My::Box", &NboAttrLog::makeAdapter<Box, Box::OrvNboAttrLogSa>);
//
// The type names of the orphan announcement default to the entity's
// orvTypeName(); a type whose receiver may only know a base lists them all
// (orvTypeNames). The receiver makes the entity through the first name it
// knows: its type record's newEntity(in, bits, count, parent), reading the
// creation data (orvWriteCreationData: the name), or else its name factory.
//
// An adapter, its notifiee and its flow-out are one allocation: the adapter
// keeps a room for each (Orv/SharedAlloc.h), and the memory goes when the
// last of the three is gone. Each keeps its own count and lifetime: the
// notifier may still hold or call the notifiee when the adapter dies (the
// adapter clears the notifiee's back pointer first), and a flow-out made
// while the room's one is still held is made alone.
class Entity::OrvNboAttrLogSa
    : public PtrInterface,
      public SharedAlloc::Owner<NboAttrLog::kNotifieeRoom, sizeof(NboAttrLog::FlowOut)> {
 public:
  using Base = Entity::OrvNboAttrLogSa;
  using Out = NboAttrLog::Out;
  using In = NboAttrLog::In;
  using FlowOut = NboAttrLog::FlowOut;

  using StreamedAttr = NboAttrLog::StreamedAttr;

  // State bits as the hooks consult them.
  static constexpr std::uint32_t stateInitialising = 0x1;
  static constexpr std::uint32_t stateScheduledFlowOut = 0x2;
  static constexpr std::uint32_t stateApplying = 0x10;  // applying reverse-direction updates
  static constexpr std::uint32_t stateChildExpected = 0x20;
  static constexpr std::uint32_t stateFromPeer = 0x40;  // made for an entity the peer announced

  // The notifiee an adapter registers on its entity: derive it from the
  // entity type's notifiee class N and call changed(id) from each callback.
  // The adapter clears the back pointer before it dies.
  template <class N>
  class NotifieeAdapter : public N, public SharedAlloc::Companion {
   public:
    explicit NotifieeAdapter(OrvNboAttrLogSa* sa) : sa_(sa) { NotifierList::knownAs<N>(*this); }
    // Calls f with the adapter (as an SaT) unless it is gone. The adapter is
    // held for the call, so one dropped from inside it (by its own write, or
    // by whoever the write reaches) dies only once f has returned.
    template <class SaT = OrvNboAttrLogSa, class F>
    void forward(F&& f) {
      if (!sa_) return;
      const Ptr<OrvNboAttrLogSa> hold(sa_);
      f(static_cast<SaT&>(*sa_));
    }
    // The attribute changed as a whole: a write of it that was cut short starts over.
    void changed(AttributeId id) {
      forward([id](OrvNboAttrLogSa& sa) {
        if (FlowOut* f = sa.flowOut()) f->progressDel(id);
        sa.attrChanged(id);
      });
    }

   private:
    friend class OrvNboAttrLogSa;
    // Reached only through forward(), which holds it: never handed out raw.
    OrvNboAttrLogSa* sa_;
  };

  OrvNboAttrLogSa(Orv_BitSet bits, Entity* notifier, unsigned count, Out* out,
                  OrvNboAttrLogSa* parent);
  // Passed by a derived adapter that has checked its entity's exact type and
  // registers its own notifiee: a base adapter then does neither (this one
  // does neither anyway).
  struct DerivedChecks {};
  OrvNboAttrLogSa(DerivedChecks, Orv_BitSet bits, Entity* notifier, unsigned count, Out* out,
                  OrvNboAttrLogSa* parent)
      : OrvNboAttrLogSa(bits, notifier, count, out, parent) {}

  Entity* notifier() const noexcept { return notifier_.get(); }
  virtual Entity* orvNotifierEntity() const noexcept { return notifier_.get(); }
  virtual void notifierIs(Entity* e);
  Out* out() const noexcept { return out_.get(); }
  std::uint64_t entityId() const noexcept { return entityId_; }
  OrvNboAttrLogSa* parentAdapter() const noexcept { return parent_; }
  unsigned count() const noexcept { return count_; }

  Orv_BitSet notificationBits() const noexcept { return bits_; }
  void notificationBitsIs(Orv_BitSet b) noexcept {
    bits_ = (bits_ & ~NboAttrLog::kNotificationMask) | (b & NboAttrLog::kNotificationMask);
  }
  bool notificationActive() const noexcept { return active_; }
  // Activating starts streaming: the orphan announcement (for an adapter
  // without parent or with a parent on the same output) and every attribute.
  virtual void hasNotificationActiveIs(bool on);
  std::uint32_t state() const noexcept { return state_; }
  void stateBitIs(std::uint32_t bit, bool on) noexcept {
    state_ = on ? state_ | bit : state_ & ~bit;
  }

  std::uint32_t syncMode() const noexcept { return syncMode_; }
  virtual void syncModeIs(std::uint32_t mode);
  std::uint32_t msgChannelMode() const noexcept { return msgChannelMode_; }
  void msgChannelModeIs(std::uint32_t m) noexcept { msgChannelMode_ = m; }

  // Read-only proxies: a proxy refuses local writes and writes from the peer
  // unless it can be converted to writable, which convertToWritable does.
  bool readOnlyProxy() const noexcept { return readOnly_; }
  void readOnlyProxyIs(bool readOnly, bool convertible) noexcept {
    readOnly_ = readOnly;
    convertible_ = convertible;
  }
  bool convertToWritable() noexcept;
  // Attributes the peer may write into a read-only proxy.
  virtual bool attrRemotelyWritable(AttributeId) const { return false; }

  FlowOut* flowOut() const noexcept { return flowOut_.get(); }
  virtual Ptr<FlowOut> flowOutIs(Out* out, const String8& connectDesc, bool flag,
                                 AttributeId startAttrId);
  // Sends the dirty attributes from startAttrId on; returns where to resume,
  // or 0 when nothing is left.
  virtual AttributeId handleAttrFlowOut(AttributeId startAttrId);
  virtual void freeResyncState(FlowOut* f);

  // Applies (in null: read from this adapter's own connection) or relays (in
  // given: the update came from elsewhere) one attribute message.
  virtual void handleAttrDeserialization(AttributeId attrId, std::uint32_t options, unsigned count,
                                         In* in);
  virtual void handleAttrTransaction(AttributeId attrId, std::uint32_t type, unsigned count);
  // Runs the hook of the streamed attribute with that id; other ids, removal
  // ids among them, are ignored.
  virtual void doNotification(AttributeId attrId);
  virtual void orvInstantiateSerialize();
  virtual void doSerializeOrphan();
  virtual void doRemountSelf(Out* out);
  virtual void orvDoZombieReactors(bool on);

  // The hook every attribute change goes through (from the notifiee and from
  // flow-out): writes the attribute now, or leaves it dirty for a flow-out.
  void attrChanged(AttributeId id);
  // The same for one key of a collection attribute: write writes that key
  // alone; when it cannot run now, the whole attribute is left dirty.
  void attrChanged(AttributeId id, const std::function<void()>& write);

  // Extension points.
  // The streamed attributes, ascending ids (a derived adapter's rows after its base's).
  virtual std::span<const StreamedAttr> orvAttrs() const { return {}; }
  // The type names of the orphan announcement, most derived first.
  virtual NboAttrLog::TypeNames orvTypeNames() const;
  // Writes the message of one attribute (hook step 4).
  virtual void orvWriteAttr(AttributeId) {}
  // A message from the peer is read and checked whole before any of it is
  // applied: each attribute change it carries is staged (orvStageAttr reads
  // its items and checks them: the types of the entities they name, what it
  // may add to a budget), then, once the end token, the frame's end and the
  // connection's budget were checked, every staged change is applied
  // (orvApplyStaged, which refuses nothing).
  using NameViews = InlineVector<std::string_view, 8>;
  struct Staged {
    AttributeId id = 0;  // as it came: an attribute or a removal id
    std::uint32_t word[2] = {0, 0};
    Ptr<Entity> ref[2];
    // Views into the frame, which stays current while its message is applied.
    NameViews names;
    // The most this change adds to the entity's collections (orvHeld).
    NboAttrLog::Held grow;
  };
  // Reads and checks one change; false when the id is not the adapter's.
  virtual bool orvStageAttr(AttributeId, In&, Staged&) { return false; }
  // A staged entity as the type it was checked to be when it was read.
  template <class T>
  static Ptr<T> stagedAs(const Ptr<Entity>& e) noexcept {
    return Ptr<T>(static_cast<T*>(e.get()));
  }
  virtual void orvApplyStaged(const Staged&) {}
  // What the entity's collections that the peer writes into hold now.
  virtual NboAttrLog::Held orvHeld() const { return {}; }
  // Creation data of the orphan announcement (section 3); the default writes the name.
  virtual void orvWriteCreationData();
  // The adapter of the instantiating child of attribute id on this output,
  // made when there is none; with a null child, the current child's existing
  // adapter only (or null). The default asks the entity's type record
  // (OrvType::childAttrLogIs with the attribute's record) to make it.
  virtual Ptr<OrvNboAttrLogSa> orvChildAdapterIs(AttributeId id, Entity* child);

 protected:
  ~OrvNboAttrLogSa() override;
  // Registers the notifiee adapter that forwards the entity's notifications:
  // a T (a NotifieeAdapter), made with this adapter in its room, or one made
  // elsewhere.
  template <class T>
  void notifieeIs() {
    notifieeIs(Ptr<T>(companionNew<T, 0>(this)));
  }
  template <class T>
  void notifieeIs(const Ptr<T>& n) {
    unlinkNotifiee();
    link_ = &n->sa_;
    notifiee_ = n;
    notifiee_->notifierIs(notifier_);
    if (active_) notifiee_->isRegisteredNotifieeIs(true);
  }
  // Message helpers for orvWriteAttr.
  NboAttrLog::MsgHeader header(AttributeId id, std::uint8_t flag = NboAttrLog::flagData,
                               std::uint32_t w2 = 0) const {
    return {entityId_, id, flag, 0, w2, 0};
  }
  void writeRef(AttributeId id, const Entity* e);
  void writeString(AttributeId id, const String8& s);
  void writeRemoval(AttributeId id);
  // A set of names: messages of at most one frame each, the first with word2
  // 0 (replaces the peer's set), the others 1 (add). add: every message adds.
  // A set that does not fit the output goes out over several flow-outs.
  void writeNames(AttributeId id, const std::vector<String8>& names, bool add = false);
  // The strings up to the end token (bounded by the frame), as views into
  // the frame: valid while it is current, so every name is read before any
  // is applied, and a few names cost no allocation.
  static NameViews readNames(In& in);
  static void readNames(In& in, NameViews& names);
  // The child-present message when the child has an adapter, else the
  // child's adapter is made (which streams the child) and the message follows
  // once the child was announced; the removal message without a child.
  void writeChild(AttributeId id, Entity* child);

 private:
  friend class NboAttrLog::Demux;
  const StreamedAttr* streamedAttr(AttributeId id) const noexcept;
  // The row of rows whose id or removal id is id (rows.size() when none).
  static std::size_t rowOf(std::span<const StreamedAttr> rows, AttributeId id) noexcept;
  void markDirty(AttributeId id);
  // Defined and used in the source only: the common checks inline, the
  // blocked case (the attribute is left dirty) out of line.
  bool mayWriteNow(AttributeId id);
  bool writeBlocked(AttributeId id);
  [[noreturn, gnu::cold]] void readOnlyWriteRefused(AttributeId id) const;
  // Defined and used in the source only: write is called directly; row is
  // the attribute's row in orvAttrs() (any other value: it is searched for).
  template <class F>
  void writeGuarded(AttributeId id, std::size_t row, const F& write);
  // attrChanged for the row of a streamed attribute already at hand, row i of orvAttrs().
  void attrChanged(const StreamedAttr& s, std::size_t i);
  void unlinkNotifiee() noexcept;
  // The flow-in: the attribute being applied from the peer (0: none), which
  // is not sent back to it, and whether the peer's transaction on it is open.
  void flowInIs(AttributeId attr, bool transaction = false) noexcept {
    flowInAttr_ = attr;
    flowInTransaction_ = attr && transaction;
  }
  Ptr<Entity> notifier_;
  Ptr<Out> out_;
  Ptr<Entity::NotifieeConst> notifiee_;
  OrvNboAttrLogSa** link_ = nullptr;
  Ptr<FlowOut> flowOut_;
  OrvNboAttrLogSa* parent_;
  Orv_BitSet bits_;
  std::uint64_t entityId_ = 0;
  // What the connection's budget counts of this entity's collections, as of
  // the last message from the peer applied to it.
  NboAttrLog::Held accounted_;
  unsigned count_;
  std::uint32_t state_ = stateInitialising;
  std::uint32_t syncMode_ = 0;
  std::uint32_t msgChannelMode_ = 0;
  AttributeId flowInAttr_ = 0;
  bool flowInTransaction_ = false;
  bool active_ = false;
  bool readOnly_ = false;
  bool convertible_ = false;
};

namespace NboAttrLog {

using Sa = Entity::OrvNboAttrLogSa;

// The record of an entity type the receiving side makes from an orphan
// announcement: its stream hook checks the input and hands it to fromStream,
// which reads the creation data it needs.
class StreamTypeRecord : public OrvType {
 public:
  using OrvType::newEntity;
  using OrvType::OrvType;
  Ptr<Entity> newEntity(const Ptr<In>& in, Orv_BitSet, unsigned, PtrInterface*) final {
    if (!in) throwRangeException("null ValidPtr");
    return fromStream(*in);
  }
  bool hasStreamNewEntity() const noexcept final { return true; }

 protected:
  ~StreamTypeRecord() override = default;
  virtual Ptr<Entity> fromStream(In& in) = 0;
};

}  // namespace NboAttrLog

}  // namespace Orv
