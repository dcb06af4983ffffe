// The registrar (Orv::IntrospectionReactor): scopes, queued attributes and what was announced.
#include "Orv/Registrar.h"

#include <algorithm>

#include "Orv/Exception.h"
#include "Record.h"

namespace Orv {

// Checks and stores the announcements of types and attributes, which arrive as nested scopes on
// one process-wide object. A namespace or type call pushes a scope, handleScopeExit pops it, and
// calls such as sizeIs act on the type of the innermost scope. An attribute is first queued, then
// made current by handleAttr, and stays current until handleAttrContextExit; meanwhile no scope
// may open or close. The handlers record their call before checking it, so a refused call shows up
// in the recording too.
Ptr<IntrospectionReactor> IntrospectionReactor::global() {
  static IntrospectionReactor* r = [] {
    auto* p = new IntrospectionReactor;
    p->orvRef();  // never freed
    return p;
  }();
  return Ptr<IntrospectionReactor>(r);
}

IntrospectionReactor::IntrospectionReactor() : context_(new IntrospectionContext(true)) {}

const IntrospectionReactor::NameSpace* IntrospectionReactor::nameSpace(
    const String8& name) const noexcept {
  for (const NameSpace& n : nameSpaces_)
    if (n.name == name) return &n;
  return nullptr;
}

void IntrospectionReactor::record(const String8& call) const {
  if (recorder_) recorder_(call);
}

// The innermost scope alone decides: with a namespace scope on top the call is refused, even if a
// type scope is open further out.
OrvType* IntrospectionReactor::openType(const char* call) const {
  if (scopes_.empty() || !scopes_.back().type)
    throwInternalException(String8(call) + " outside a type scope");
  return scopes_.back().type;
}

void IntrospectionReactor::handleNameSpace(const String8& name) {
  detail::record("handleNameSpace", name);
  if (current_)
    throwInternalException("handleNameSpace(" + name + ") inside the context of attribute " +
                           current_->name());
  // A namespace that is opened again finds its old entry, so the types of both openings gather in
  // one list. The scope keeps an index, which stays valid when the table grows.
  std::size_t index = 0;
  while (index < nameSpaces_.size() && nameSpaces_[index].name != name) ++index;
  if (index == nameSpaces_.size()) nameSpaces_.push_back({name, {}});
  scopes_.push_back({name, nullptr, index});
}

void IntrospectionReactor::handleType(OrvType* type, OrvType* base) {
  detail::record("handleType", type, base);
  if (!type) throwRangeException("handleType with a null type record");
  if (current_)
    throwInternalException("handleType(" + type->name() + ") inside the context of attribute " +
                           current_->name());
  // The base is fixed when the record is constructed; the argument is a cross-check and is not
  // stored.
  if (base != type->base())
    throwInternalException("handleType(" + type->name() + ") with base " +
                           (base ? base->qualifiedName() : String8("null")) +
                           ", the record's base is " +
                           (type->base() ? type->base()->qualifiedName() : String8("null")));
  if (type->announced_)
    throwNameInUseException("type " + type->qualifiedName() + " registered twice");
  // Enclosing types count as well as namespaces: a type Item announced inside scopes Orv and Box
  // becomes Orv::Box::Item.
  String8 qualified;
  for (const Scope& s : scopes_) qualified += s.name + "::";
  qualified += type->name();
  // This throws if another record holds the name, so it runs before the type is marked or listed
  // and a refusal leaves those untouched.
  type->typeNodeIs(qualified);
  type->announced_ = true;
  types_.push_back(type);
  // The table size stands for "no namespace". The loop runs on to the end so that the innermost
  // namespace scope wins.
  std::size_t ns = nameSpaces_.size();
  for (const Scope& s : scopes_)
    if (!s.type) ns = s.nameSpace;
  if (ns < nameSpaces_.size()) nameSpaces_[ns].types.push_back(type);
  scopes_.push_back({type->name(), type, ns});
}

void IntrospectionReactor::sizeIs(std::size_t size) {
  detail::record("sizeIs", size);
  openType("sizeIs")->sizeIs(size);
}

void IntrospectionReactor::isEntityIs(bool isEntity) {
  detail::record("isEntityIs", isEntity);
  openType("isEntityIs")->isEntityIs(isEntity);
}

void IntrospectionReactor::hasGenericIfSupportIs(bool supported) {
  detail::record("hasGenericIfSupportIs", supported);
  openType("hasGenericIfSupportIs")->hasGenericIfSupportIs(supported);
}

void IntrospectionReactor::constructorArgNameQEnq(const String8& name) {
  detail::record("constructorArgNameQEnq", name);
  openType("constructorArgNameQEnq")->constructorArgNameQEnq(name);
}

void IntrospectionReactor::constructorArgTypeQEnq(const String8& typeName) {
  detail::record("constructorArgTypeQEnq", typeName);
  openType("constructorArgTypeQEnq")->constructorArgTypeQEnq(typeName);
}

void IntrospectionReactor::attributeQEnq(const Ptr<OrvAttr>& attr) {
  detail::record("attributeQEnq", attr);
  OrvType* t = openType("attributeQEnq");
  if (!attr) throwRangeException("attributeQEnq with a null attribute record");
  if (attr->type() != t)
    throwInternalException("attributeQEnq(" + attr->name() + "): an attribute of " +
                           attr->type()->qualifiedName() + " in the scope of " +
                           t->qualifiedName());
  // attrEnq accepts a record it already holds without complaint, so a repeat has to be caught here
  // or the queue would hold the record twice.
  if (std::find(queued_.begin(), queued_.end(), attr) != queued_.end())
    throwInternalException("attributeQEnq(" + attr->name() + ") twice");
  // A name or id clash throws here, before the attribute is queued; otherwise it would block
  // handleScopeExit.
  t->attrDir().attrEnq(attr);
  queued_.push_back(attr);
}

void IntrospectionReactor::handleAttr(const Ptr<OrvAttr>& attr) {
  detail::record("handleAttr", attr);
  openType("handleAttr");
  if (!attr) throwRangeException("handleAttr with a null attribute record");
  if (current_)
    throwInternalException("handleAttr(" + attr->name() + ") inside the context of attribute " +
                           current_->name());
  // Attributes may be announced in another order than they were queued.
  auto it = std::find(queued_.begin(), queued_.end(), attr);
  if (it == queued_.end())
    throwInternalException("handleAttr(" + attr->name() + ") without attributeQEnq");
  queued_.erase(it);
  attr->announced_ = true;
  current_ = attr;
}

void IntrospectionReactor::handleAttrContextExit() {
  detail::record("handleAttrContextExit");
  if (!current_) throwInternalException("handleAttrContextExit without an attribute context");
  current_ = nullptr;
}

void IntrospectionReactor::handleScopeExit() {
  detail::record("handleScopeExit");
  if (scopes_.empty()) throwInternalException("handleScopeExit without an open scope");
  if (current_)
    throwInternalException("handleScopeExit inside the context of attribute " + current_->name());
  // One queue serves all open scopes, so an inner scope cannot close while an outer type still has
  // attributes waiting.
  if (!queued_.empty())
    throwInternalException("handleScopeExit with attribute " + queued_.front()->name() +
                           " queued but not announced");
  scopes_.pop_back();
}

// Drops unfinished work without the checks of handleScopeExit, for instance after a handler has
// thrown midway. Types already announced and attributes already in a directory stay.
void IntrospectionReactor::scopesDel() noexcept {
  scopes_.clear();
  queued_.clear();
  current_ = nullptr;
}

}  // namespace Orv
