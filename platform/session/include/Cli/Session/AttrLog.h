// The session framework's stream adapters: a global session handler's
// inherited attributes and an attribute filter's names, for one
// attribute-log output each (Orv/NboAttrLog.h).
//
//   auto sa = Orv::NboAttrLog::adapterIs<EntityCopyGlobalSessionHandler::OrvNboAttrLogSa>(
//       handler.get(), Orv::NboAttrLog::kNotificationMask, 0, conn->out(), nullptr);
//
// Streamed attributes of a global session handler (removal ids are the two's
// complement of the id):
//
// | Id    | Attribute                 | Payload                                               |
// |-------|---------------------------|-------------------------------------------------------|
// | 0x182 | sessionStatus             | entity reference (a Status)                           |
// | 0x183 | copied                    | string: one name, added to the set; removal           |
// |       |                           | 0xfffffe7d (no payload) forgets every name            |
// | 0x184 | handlerTable              | entity reference (an EntityCopyCustomHandlerTable)    |
// | 0x185 | externalDest              | entity reference                                      |
// | 0x186 | postAttributeCopyMetadata | word32 head, word32 tail                              |
// | 0x187 | postAttributeCopy         | word32 index, reference dest, reference src, string   |
// |       |                           | path, string name; removal 0xfffffe79: word32 index   |
//
// The set of copied names goes out whole as the removal, then one message a
// name. The whole postAttributeCopy collection goes out as the removal of
// each index the peer holds (sent to it or received from it) and no longer
// exists here, then every entry.
//
// An attribute filter streams `excluded` (0x102): strings, word2 0 replaces
// the set and 1 adds; removal 0xfffffefe removes the names it carries.
//
// A copy handler type deriving from EntityCopyGlobalSessionHandler derives
// its adapter from EntityCopyGlobalSessionHandler::OrvNboAttrLogSa:
//
//   class MyHandler::OrvNboAttrLogSa : public EntityCopyGlobalSessionHandler::OrvNboAttrLogSa {
//     static constexpr auto kAttrs = withSessionAttrs<1>({{{0x202, 0, false}}});
//     std::span<const StreamedAttr> orvAttrs() const override { return kAttrs; }
//     void orvWriteAttr(AttributeId id) override {
//       if (id != 0x202) return SessionSa::orvWriteAttr(id);   // the inherited ones
//       writeRef(id, handler()->intfConfigSliceDir().get());
//     }
//     bool orvStageAttr(AttributeId id, In& in, Staged& s) override {
//       if (id != 0x202) return SessionSa::orvStageAttr(id, in, s);
//       return s.ref[0] = in.entity<Orv::Dir>(), true;
//     }
//     void orvApplyStaged(const Staged& s) override { ... }   // likewise
//   };
//   // its notifiee: SessionNotifiee<MyHandler::NotifieeConst>, adding the own callbacks.
#pragma once

#include <array>
#include <memory>

#include "Cli/Session/AttributeFilter.h"
#include "Cli/Session/EntityCopyHandler.h"
#include "Orv/NboAttrLog.h"

namespace Cli::Session {

class EntityCopyGlobalSessionHandler::OrvNboAttrLogSa : public Orv::Entity::OrvNboAttrLogSa {
 public:
  using SessionSa = EntityCopyGlobalSessionHandler::OrvNboAttrLogSa;
  static constexpr std::size_t kSessionAttrCount = 6;
  static constexpr std::array<StreamedAttr, kSessionAttrCount> kSessionAttrs = {{
      {EntityCopyHandler::sessionStatusAttrId, 0, false},
      {EntityCopyHandler::copiedAttrId, Orv::NboAttrLog::removalId(EntityCopyHandler::copiedAttrId),
       false},
      {EntityCopyHandler::handlerTableAttrId, 0, false},
      {EntityCopyHandler::externalDestAttrId, 0, false},
      {EntityCopyHandler::postAttributeCopyMetadataAttrId, 0, false},
      {EntityCopyHandler::postAttributeCopyAttrId,
       Orv::NboAttrLog::removalId(EntityCopyHandler::postAttributeCopyAttrId), false},
  }};
  // The inherited rows followed by a derived type's own (ids above 0x187).
  template <std::size_t N>
  static constexpr std::array<StreamedAttr, kSessionAttrCount + N> withSessionAttrs(
      const std::array<StreamedAttr, N>& own) {
    std::array<StreamedAttr, kSessionAttrCount + N> all{};
    for (std::size_t i = 0; i < kSessionAttrCount; ++i) all[i] = kSessionAttrs[i];
    for (std::size_t i = 0; i < N; ++i) all[kSessionAttrCount + i] = own[i];
    return all;
  }

  // Forwards the inherited notifications; N derives from EntityCopyHandler::NotifieeConst.
  template <class N = EntityCopyHandler::NotifieeConst>
  class SessionNotifiee : public NotifieeAdapter<N> {
   public:
    using NotifieeAdapter<N>::NotifieeAdapter;
    void onSessionStatus() override { this->changed(EntityCopyHandler::sessionStatusAttrId); }
    void onCopied() override { this->changed(EntityCopyHandler::copiedAttrId); }
    void onHandlerTable() override { this->changed(EntityCopyHandler::handlerTableAttrId); }
    void onExternalDest() override { this->changed(EntityCopyHandler::externalDestAttrId); }
    void onPostAttributeCopyMetadata() override {
      this->changed(EntityCopyHandler::postAttributeCopyMetadataAttrId);
    }
    void onPostAttributeCopy(std::uint32_t index) override {
      this->template forward<SessionSa>([index](SessionSa& sa) { sa.onPostAttributeCopy(index); });
    }
  };

  OrvNboAttrLogSa(Orv_BitSet bits, Orv::Entity* notifier, unsigned count, Out* out, Base* parent);
  // For a derived adapter: no type check and no notifiee here, the derived one does both.
  OrvNboAttrLogSa(DerivedChecks, Orv_BitSet bits, Orv::Entity* notifier, unsigned count, Out* out,
                  Base* parent)
      : Base(bits, notifier, count, out, parent) {}

  EntityCopyGlobalSessionHandler* handler() const noexcept {
    return static_cast<EntityCopyGlobalSessionHandler*>(notifier());
  }
  std::span<const StreamedAttr> orvAttrs() const override { return kSessionAttrs; }
  Orv::NboAttrLog::TypeNames orvTypeNames() const override;
  void orvWriteAttr(Orv::AttributeId id) override;
  bool orvStageAttr(Orv::AttributeId id, In& in, Staged& s) override;
  void orvApplyStaged(const Staged& s) override;
  // The copied names and the queued copies.
  Orv::NboAttrLog::Held orvHeld() const override;
  // One queued copy changed: only that index is written.
  void onPostAttributeCopy(std::uint32_t index);
  void doNotification(Orv::AttributeId id) override;

 protected:
  ~OrvNboAttrLogSa() override = default;

 private:
  // One entry, or the removal of its index when it is gone.
  void writePostAttributeCopy(std::uint32_t index);
  void writePostAttributeCopies();
  void writeCopied();
  // The postAttributeCopy indices the peer holds (each + 1): written to it
  // or applied from it, and not removed since. Made with the first.
  void peerIndexIs(std::uint32_t index, bool held);
  std::unique_ptr<Orv::NboAttrLog::detail::IdMap<bool>> peerIndices_;
};

class AttributeFilter::OrvNboAttrLogSa : public Orv::Entity::OrvNboAttrLogSa {
 public:
  OrvNboAttrLogSa(Orv_BitSet bits, Orv::Entity* notifier, unsigned count, Out* out, Base* parent);
  AttributeFilter* filter() const noexcept { return static_cast<AttributeFilter*>(notifier()); }
  std::span<const StreamedAttr> orvAttrs() const override;
  void orvWriteAttr(Orv::AttributeId id) override;
  bool orvStageAttr(Orv::AttributeId id, In& in, Staged& s) override;
  void orvApplyStaged(const Staged& s) override;
  // The excluded names.
  Orv::NboAttrLog::Held orvHeld() const override;
  void onExcluded(const Orv::String8& name);

 protected:
  ~OrvNboAttrLogSa() override = default;
};

// Registers the two adapters for entities that peers announce; runs when
// the library loads, later calls do nothing.
void orvInitAttrLog();

}  // namespace Cli::Session
