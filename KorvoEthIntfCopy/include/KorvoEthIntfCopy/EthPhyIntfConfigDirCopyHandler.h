// The session copy handler of the directory of Ethernet-phy interface config
// slices (one Interface::EthPhyIntfConfigDir per slice, named after it).
// Copying from the database (intfConfigSliceDir, or a saved ancestor copy of it)
// takes whole slices; copying from anywhere else merges interface by interface
// and deletes the interfaces that the source no longer has, or resets them to
// defaults while a requestor other than "Cli" (the database's own "Korvo"
// among them) still holds them in the database.
//
//   auto h = EthPhyIntfConfigDirCopyHandler::EthPhyIntfConfigDirCopyHandlerIs();
//   h->intfConfigSliceDirIs(sysdbSliceDir);
//   table->entityHandlerIs(sysdbSliceDir, h);   // the session copy now calls h->handleEntity
//
// Invariants: a commit (a merge into intfConfigSliceDir itself) leaves in the
// database no interface config that no request holds, and deletes none that a
// requestor other than "Cli" holds. filteredAttribute, when set, is parented to this handler under
// its attribute id; it is detached when removed.
#pragma once

#include "Cli/Session/EntityCopy.h"
#include "Interface/Interface.h"
#include "glue/AttrLogEntity.h"
#include "glue/GenericIfFwd.h"
#include "glue/Notifiee.h"

namespace KorvoEthIntf {

class EthPhyIntfConfigDirCopyHandler : public Cli::Session::EntityCopyGlobalSessionHandler {
 public:
  // The runtime's record of this type: made on first call, never freed.
  using _Type = Glue::TypeRecordOf<EthPhyIntfConfigDirCopyHandler>;
  static Orv::OrvType* _fwkType();
  // The reflective adapter on one object of this type (glue/GenericIf.h).
  using GenericIf_ = Glue::NotifyingGenericIfOfModel<EthPhyIntfConfigDirCopyHandler>;
  Orv::OrvType* fwkType() const { return _fwkType(); }

  // Notifiees of the handler's own attributes; they also hear the base's.
  class NotifieeConst : public Glue::TypedNotifiee<EthPhyIntfConfigDirCopyHandler,
                                                   Cli::Session::EntityCopyHandler::NotifieeConst> {
   public:
    virtual void onIntfConfigSliceDir() {}
    virtual void onFilteredAttribute() {}
  };
  class Notifiee : public NotifieeConst {};

  static Orv::Ptr<EthPhyIntfConfigDirCopyHandler> EthPhyIntfConfigDirCopyHandlerIs();

  // The database's directory of config slices, compared against on every copy.
  const Orv::Ptr<const Orv::Dir>& intfConfigSliceDir() const noexcept {
    return intfConfigSliceDir_;
  }
  virtual void intfConfigSliceDirIs(const Orv::Ptr<const Orv::Dir>& dir);

  // The filter of every attribute copy the handler makes; may be null.
  const Orv::Ptr<Cli::Session::AttributeFilter>& filteredAttribute() const noexcept {
    return filteredAttribute_;
  }
  // The existing filter, or a new default one.
  virtual Orv::Ptr<Cli::Session::AttributeFilter> filteredAttributeIs();
  // Removes and detaches the filter; returns it, or null when there was none.
  virtual Orv::Ptr<Cli::Session::AttributeFilter> filteredAttributeDel();
  // Installs f as the filter (a peer streamed it), announced as a new one.
  void filteredAttributeAdopt(const Orv::Ptr<Cli::Session::AttributeFilter>& f);

  // dest and src must be directories, and a merge needs intfConfigSliceDir;
  // otherwise an internal exception is raised before dest is touched.
  bool handleEntity(const Orv::Ptr<Cli::Session::EntityCopy>& ec, const Orv::Ptr<Orv::Entity>& dest,
                    const Orv::Ptr<const Orv::Entity>& src, const Orv::String8& path) override;

  // The session path of a slice's interface collection: basePath/slice.intfConfig/
  Orv::String8 sliceBasePath(const Orv::String8& basePath, const Orv::Name& slice) const;
  // Creates an empty slice of that name in base, replacing any entry there.
  Orv::Ptr<Interface::EthPhyIntfConfigDir> newSlice(const Orv::Ptr<Orv::Dir>& base,
                                                    const Orv::Name& slice);
  // Resets the interface in destIntfConfigDir to defaults if korvoIntfConfigDir
  // (may be null) holds a request for it by any requestor but "Cli", deletes it
  // otherwise, and removes its "Cli" request. path is the slice's interface-collection path.
  // Returns whether the destination changed.
  bool doDeleteOrReset(const Orv::Ptr<Cli::Session::EntityCopy>& tc,
                       const Orv::Ptr<Interface::EthPhyIntfConfigDir>& destIntfConfigDir,
                       const Orv::Ptr<const Interface::EthPhyIntfConfigDir>& korvoIntfConfigDir,
                       const Orv::String8& path, const Pomix::IntfId& intfId);

  bool orvHasAttrLogInterface() const noexcept { return true; }
  // Streaming to another process; the adapter is in KorvoEthIntfCopy/AttrLog.h.
  GLUE_ATTR_LOG_ENTITY_DECLS;
  Orv::String8 attributeString(Orv::AttributeId id) const override;
  const char* orvTypeName() const override;  // from the type record

 protected:
  EthPhyIntfConfigDirCopyHandler();
  ~EthPhyIntfConfigDirCopyHandler() override;
  Orv::Ptr<Cli::Session::AttributeFilter> newFilteredAttribute();

 private:
  bool copyFromKorvo(Cli::Session::EntityCopy& ec, Orv::Dir& destDir, const Orv::Dir& srcDir,
                     const Orv::String8& path);
  bool merge(const Orv::Ptr<Cli::Session::EntityCopy>& ec, Orv::Dir& destDir,
             const Orv::Dir& srcDir, const Orv::String8& path);
  // The slice of that name in destDir, created when missing (which sets changed).
  Orv::Ptr<Interface::EthPhyIntfConfigDir> destSlice(Orv::Dir& destDir, const Orv::Name& slice,
                                                     bool& changed);

  Orv::Ptr<const Orv::Dir> intfConfigSliceDir_;
  Orv::Ptr<Cli::Session::AttributeFilter> filteredAttribute_;
};

// The exported factory: the creation operation itself.
inline constexpr auto ethPhyIntfConfigDirCopyHandlerFactory =
    &EthPhyIntfConfigDirCopyHandler::EthPhyIntfConfigDirCopyHandlerIs;

}  // namespace KorvoEthIntf
