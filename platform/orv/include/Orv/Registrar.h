// The registrar (Orv::IntrospectionReactor): where module registrations announce their
// namespaces, types and attributes, and what it built from them. See
// Orv/Type.h for the whole call sequence of one type.
//
//   Orv::Ptr<Orv::IntrospectionReactor> ir = Orv::IntrospectionReactor::global();
//   if (!ir->isEnabled()) return;              // a later call registers
//   ir->handleNameSpace("KorvoEthIntf");
//   ... one type after the other ...
//   ir->handleScopeExit();
//
// A host switches introspection off before loading modules with
//   ir->introspectionContext()->enabledIs(false);   // or introspectionContextIs(nullptr)
// The process starts with an enabled context.
//
// Tests watch the exact calls with a recorder: every registration call (of
// the reactor, of attribute directories, of attribute setters, typeNodeIs,
// derivedTypeQEnq, rebound) is handed to it as one line, its name and its
// arguments. Types print as their qualified names, attributes as their
// names, absent pointers as "null", flags as 0x-prefixed lowercase hex:
//   handleNameSpace(KorvoEthIntf)
//   handleType(Agent, Orv::Entity)
//   sizeIs(64)  isEntityIs(true)  hasGenericIfSupportIs(true)
//   constructorArgNameQEnq(name)  constructorArgTypeQEnq(Orv::Name)
//   rebound(name, KorvoEthIntf::Agent)  attributeQEnq(name)  handleAttr(name)
//   handleAttrContextExit()
//   defNoninstantiatingAttr(KorvoEthIntf::X, standbyMode, Orv::Builtin<bool>, 0x220103, 0x400,
//                           2, 142)      (one line)
//   attrDel(allEthDir)
//   attrIs(sliceSm, KorvoEthIntf::S, sliceName, 0x9a20103, 0x10000400, 132)
//   keyTypeIs(Orv::Builtin<Orv::String8>)  parameterNameEnq(sliceName)
//   parameterTypeEnq(Orv::String)  keyNameIs(sliceName)  keyPositionIs(1)  kindIs(34)
//   handleScopeExit()
//   typeNodeIs(Agent, KorvoEthIntf::Agent)  derivedTypeQEnq(Orv::Entity, Agent)
//
// Invariants raise Orv::InternalException: type calls need an open type
// scope, attribute calls an open type scope whose type owns the attribute,
// handleAttr a queued attribute and no open attribute context, scope exits an
// open scope. A type announced twice raises Orv::NameInUseException.
#pragma once

#include <functional>
#include <vector>

#include "Orv/Type.h"

namespace Orv {

class IntrospectionContext : public PtrInterface {
 public:
  explicit IntrospectionContext(bool enabled = true) noexcept : enabled_(enabled) {}
  bool enabled() const noexcept { return enabled_; }
  void enabledIs(bool e) noexcept { enabled_ = e; }

 private:
  bool enabled_;
};

class IntrospectionReactor : public PtrInterface {
 public:
  using Recorder = std::function<void(const String8& call)>;
  struct NameSpace {
    String8 name;
    std::vector<OrvType*> types;  // in announcement order
  };

  // The process's reactor; never freed.
  static Ptr<IntrospectionReactor> global();

  const Ptr<IntrospectionContext>& introspectionContext() const noexcept { return context_; }
  void introspectionContextIs(const Ptr<IntrospectionContext>& c) { context_ = c; }
  // A current context that is enabled.
  bool isEnabled() const noexcept { return context_ && context_->enabled(); }

  // Opens a namespace scope; its types get qualified names under it.
  void handleNameSpace(const String8& name);
  // Opens the type's scope, binds its qualified name (the open scopes' names
  // and the short name, joined by "::") and lists it under its namespace.
  // `base` must be the record's own base.
  void handleType(OrvType* type, OrvType* base);
  void sizeIs(std::size_t size);
  void isEntityIs(bool isEntity);
  void hasGenericIfSupportIs(bool supported);
  void constructorArgNameQEnq(const String8& name);
  void constructorArgTypeQEnq(const String8& typeName);
  // Queues an attribute of the open type, entering it in the type's
  // directory if it is not there yet (an inherited record made by rebound).
  void attributeQEnq(const Ptr<OrvAttr>& attr);
  // Announces the queued attribute and opens its context.
  void handleAttr(const Ptr<OrvAttr>& attr);
  void handleAttrContextExit();
  // Closes the innermost scope (a type or a namespace).
  void handleScopeExit();

  // What was built.
  const std::vector<NameSpace>& nameSpaces() const noexcept { return nameSpaces_; }
  const NameSpace* nameSpace(const String8& name) const noexcept;
  const std::vector<OrvType*>& types() const noexcept { return types_; }
  std::size_t scopeDepth() const noexcept { return scopes_.size(); }
  // Drops the open scopes and queued attributes a failed registration left
  // behind; what was announced stays.
  void scopesDel() noexcept;

  // Installs (or, with an empty one, removes) the call recorder.
  void recorderIs(Recorder r) { recorder_ = std::move(r); }
  // Hands one call line to the recorder, if any.
  void record(const String8& call) const;
  bool isRecording() const noexcept { return static_cast<bool>(recorder_); }

 private:
  struct Scope {
    String8 name;
    OrvType* type;  // null for a namespace
    std::size_t nameSpace;
  };
  IntrospectionReactor();
  OrvType* openType(const char* call) const;

  Ptr<IntrospectionContext> context_;
  std::vector<NameSpace> nameSpaces_;
  std::vector<OrvType*> types_;
  std::vector<Scope> scopes_;
  std::vector<Ptr<OrvAttr>> queued_;
  Ptr<OrvAttr> current_;  // the attribute whose context is open
  Recorder recorder_;
};

}  // namespace Orv
