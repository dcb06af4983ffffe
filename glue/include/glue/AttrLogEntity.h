// The entity side of streaming, written once for every streamable model
// type: the declarations go into the type's class, the definitions into the
// file where its adapter (glue/AttrLogSa.h) is complete.
//
//   class Box : public Orv::Entity {
//    public:
//     GLUE_ATTR_LOG_ENTITY_DECLS;
//   };
//   GLUE_ATTR_LOG_ENTITY_OPS(Box)     // in Box's adapter file
#pragma once

#include "Orv/Entity.h"
#include "Orv/Type.h"

#define GLUE_ATTR_LOG_ENTITY_DECLS                                                                 \
  class OrvNboAttrLogSa;                                                                           \
  /* This entity's adapter for out, made and activated when there is none (an */                   \
  /* adapter of another type is dropped first); a null out raises "null ValidPtr". */              \
  virtual Orv::Ptr<OrvNboAttrLogSa> orvNboAttrLogSaIs(Orv_BitSet bits, unsigned count,             \
                                                      Orv::NboAttrLog::Out* out,                   \
                                                      Orv::Entity::OrvNboAttrLogSa* parent);       \
  /* The existing adapter for out, or null. */                                                     \
  virtual Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> orvNboAttrLogSa(const Orv::NboAttrLog::Out* out); \
  virtual Orv::Ptr<const Orv::Entity::OrvNboAttrLogSa> orvNboAttrLogSa(                            \
      const Orv::NboAttrLog::Out* out) const;                                                      \
  /* Unbinds the adapter for out from its connection; returns it (null: none). */                  \
  virtual Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> orvNboAttrLogSaDel(                               \
      const Orv::NboAttrLog::Out* out);                                                            \
  /* Another adapter of this entity serving the same message channel, or null. */                  \
  virtual Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> orvNboAttrLogSaForMsgChannel(                     \
      const Orv::Entity::OrvNboAttrLogSa* adapter) const

#define GLUE_ATTR_LOG_ENTITY_OPS(T)                                                                \
  Orv::Ptr<T::OrvNboAttrLogSa> T::orvNboAttrLogSaIs(Orv_BitSet bits, unsigned count,               \
                                                    Orv::NboAttrLog::Out* out,                     \
                                                    Orv::Entity::OrvNboAttrLogSa* parent) {        \
    return Orv::NboAttrLog::adapterIs<OrvNboAttrLogSa>(this, bits, count, out, parent);            \
  }                                                                                                \
  Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> T::orvNboAttrLogSa(const Orv::NboAttrLog::Out* out) {     \
    return Orv::NboAttrLog::adapterOf(this, out);                                                  \
  }                                                                                                \
  Orv::Ptr<const Orv::Entity::OrvNboAttrLogSa> T::orvNboAttrLogSa(const Orv::NboAttrLog::Out* out) \
      const {                                                                                      \
    return Orv::NboAttrLog::adapterOf(this, out);                                                  \
  }                                                                                                \
  Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> T::orvNboAttrLogSaDel(const Orv::NboAttrLog::Out* out) {  \
    return Orv::NboAttrLog::adapterDel(this, out);                                                 \
  }                                                                                                \
  Orv::Ptr<Orv::Entity::OrvNboAttrLogSa> T::orvNboAttrLogSaForMsgChannel(                          \
      const Orv::Entity::OrvNboAttrLogSa* adapter) const {                                         \
    return Glue::attrLogSaForMsgChannel(this, adapter);                                            \
  }
