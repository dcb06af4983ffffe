// The session copy framework's generic adapters.
#include "Cli/Session/GenericIf.h"

#include "Cli/Session/AttributeFilter.h"
#include "Cli/Session/Types.h"

namespace Cli::Session {

// Gives the framework's objects their generic adapters, and the two handler types one that answers
// four handler attributes itself. make() wraps an object, and attributeOp() either serves one of
// those ids or passes the call to GenericIfOf<T>. Reading handleEntity invokes the handler with
// the arguments held in value. The adapters are entered by type when the library loads, after the
// type records they look up.
template <class T>
Orv::Ptr<Orv::GenericIf> EntityCopyHandlerGenericIf<T>::make(Orv::PtrInterface* o, bool readOnly) {
  Orv::Ptr<Orv::GenericIf> g(new EntityCopyHandlerGenericIf(dynamic_cast<T*>(o), readOnly));
  g->hasNotificationActiveIs(true);
  return g;
}

template <class T>
Orv::Ptr<Orv::GenericIf> EntityCopyHandlerGenericIf<T>::attributeOp(
    const Orv::GenericIf::AttributeOp& op, const Orv::Ptr<const Orv::GenericIf>& index,
    const Orv::Ptr<Orv::GenericIf>& value) {
  using Orv::GenericIf;
  T* h = this->obj();
  const bool ro = this->isReadOnly();
  const bool own = op.id == EntityCopyHandler::handleEntityAttrId ||
                   op.id == EntityCopyHandler::sessionStatusAttrId ||
                   op.id == EntityCopyHandler::handlerTableAttrId ||
                   op.id == EntityCopyHandler::externalDestAttrId;
  // h is null when the object given to make() was null or not a T; the base class answers then, as
  // it does for ids outside the four.
  if (!h || !own) return Orv::GenericIfOf<T>::attributeOp(op, index, value);
  // These checks come before the operation is examined, so they hold for the call and for reads
  // and writes alike.
  this->checkWritable(op);
  this->checkNoIndex(op, index);
  const Orv::String8 name = this->opName(op);
  if (op.op == GenericIf::opRead) {
    switch (op.id) {
      case EntityCopyHandler::handleEntityAttrId: {
        const GenericIf::List_& args = GenericIf::List_::argsOf(value);
        // The arguments are taken by position, 0 to 3, and noMoreArgs(4) closes the list before
        // the handler runs, so a bad list has no effect on dest.
        Orv::Ptr<EntityCopy> ec = args.objectArg<EntityCopy>(0, "ec", Orv::recordOf<EntityCopy>());
        Orv::Ptr<Orv::Entity> dest =
            args.objectArg<Orv::Entity>(1, "dest", Orv::recordOf<Orv::Entity>());
        Orv::Ptr<Orv::Entity> src =
            args.objectArg<Orv::Entity>(2, "src", Orv::recordOf<Orv::Entity>());
        const Orv::String8 path = args.valueArg<Orv::String8>(3, "path");
        args.noMoreArgs(4, name);
        return Orv::genericIfOfValue(h->handleEntity(ec, dest, src, path), ro);
      }
      case EntityCopyHandler::sessionStatusAttrId:
        return Orv::genericIfOf(h->sessionStatus().get(), ro);
      case EntityCopyHandler::handlerTableAttrId:
        return Orv::genericIfOf(h->handlerTable().get(), ro);
      // The test of own above leaves externalDest as the one id that can get here.
      default:
        return Orv::genericIfOf(h->externalDest().get(), ro);
    }
  }
  if (op.op == GenericIf::opWrite && op.id == EntityCopyHandler::externalDestAttrId) {
    // A null value clears the destination; otherwise the adapter is asked for its object as an
    // Orv::Entity.
    auto* e =
        value ? static_cast<Orv::Entity*>(value->voidPtrIs(Orv::recordOf<Orv::Entity>())) : nullptr;
    h->externalDestIs(e);
    return nullptr;
  }
  // Reached by writes to the other three ids and by operations other than read and write.
  Orv::throwOpNotSupportedException(name, op.op, false);
}

namespace {

template <class T>
void enter(const char* name) {
  Orv::genericIfTypeIs<T>(Orv::OrvType::type(name));
}
template <class T>
void enterHandler(const char* name) {
  // Entered with its own make function, so that objects of T get the handler adapter and not the
  // plain one that enter() sets up.
  Orv::genericIfTypeIs(typeid(T), Orv::OrvType::type(name), &EntityCopyHandlerGenericIf<T>::make);
}

bool enterAdapters() {
  // Must run first, as enter and enterHandler look the type records up by name.
  orvInitTypes();
  enter<EntityCopy>("Cli::Session::EntityCopy");
  enter<AttributeFilter>("Cli::Session::AttributeFilter");
  enter<Status>("Cli::Session::Status");
  enter<EntityCopyCustomHandlerTable>("Cli::Session::EntityCopyCustomHandlerTable");
  enterHandler<EntityCopyHandler>("Cli::Session::EntityCopyHandler");
  enterHandler<EntityCopyGlobalSessionHandler>("Cli::Session::EntityCopyGlobalSessionHandler");
  return true;
}

[[maybe_unused]] const bool adaptersEntered = (orvInitGenericIf(), true);

}  // namespace

// The member templates are defined in this source file, so the two handler types are instantiated
// here for users of the header.
template class EntityCopyHandlerGenericIf<EntityCopyHandler>;
template class EntityCopyHandlerGenericIf<EntityCopyGlobalSessionHandler>;

// The local static makes the first call do the work, even if it comes before the load-time
// constant above is set.
void orvInitGenericIf() { [[maybe_unused]] static const bool once = enterAdapters(); }

}  // namespace Cli::Session
