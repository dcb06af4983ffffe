// One allocation for an owner and its companions: each object keeps its own
// lifetime whatever the order they die in, a room is reused only once free,
// and a companion that finds no room is made alone. The sanitizer build
// reports a double free or a leak of a block, and a touch of a dead owner.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "Orv/Ptr.h"
#include "Orv/SharedAlloc.h"

namespace {

using Orv::Ptr;
namespace SA = Orv::SharedAlloc;

int liveObjects = 0;

// Alive while counted; bytes it writes on death show a touch after it.
class Part : public Orv::PtrInterface, public SA::Companion {
 public:
  explicit Part(int v, bool fail = false) : value(v) {
    if (fail) throw std::runtime_error("part refused");
    ++liveObjects;
  }
  int value;
  char payload[40] = {};

 protected:
  ~Part() override { --liveObjects; }
};

class BigPart : public Part {
 public:
  using Part::Part;
  char more[200] = {};
};

class Owner : public Orv::PtrInterface, public SA::Owner<sizeof(Part)> {
 public:
  Owner() { ++liveObjects; }
  template <class T, class... A>
  Ptr<T> make(A&&... a) {
    return companionNew<T, 0>(std::forward<A>(a)...);
  }
  char payload[24] = {};

 protected:
  ~Owner() override { --liveObjects; }
};

using SA::kPoisons;
using SA::poisoned;

// Either dies first; the other stays usable, and in the sanitizer build a
// dead owner whose companion lives is poisoned (its companion is not).
TEST(SharedAlloc, OwnerAndCompanionOutliveEachOther) {
  for (const bool ownerFirst : {true, false}) {
    SCOPED_TRACE(ownerFirst ? "owner first" : "companion first");
    liveObjects = 0;
    Ptr<Owner> owner = new Owner;
    Ptr<Part> part = owner->make<Part>(7);
    const void* ownerAt = owner.get();
    EXPECT_LT(static_cast<const void*>(part.get()), ownerAt) << "the part is in the owner's room";
    EXPECT_EQ(liveObjects, 2);
    if (ownerFirst) {
      owner = nullptr;
      EXPECT_EQ(liveObjects, 1);
      EXPECT_EQ(poisoned(ownerAt), kPoisons);
      EXPECT_FALSE(poisoned(part.get()));
      part->payload[0] = 'x';  // still its own memory
      EXPECT_EQ(part->value, 7);
      part = nullptr;
    } else {
      part = nullptr;
      EXPECT_EQ(liveObjects, 1);
      EXPECT_FALSE(poisoned(ownerAt));
      owner->payload[0] = 'x';
      owner = nullptr;
    }
    EXPECT_EQ(liveObjects, 0);
  }
}

// The room takes one companion at a time: a second one made while the
// first is held, one too large for the room, and one made by new go alone;
// the room is reused once its companion died, and a constructor that
// throws there leaves it free.
TEST(SharedAlloc, ARoomHoldsOneCompanionAtATime) {
  liveObjects = 0;
  Ptr<Owner> owner = new Owner;
  Ptr<Part> first = owner->make<Part>(1);
  Part* const room = first.get();
  Ptr<Part> second = owner->make<Part>(2);
  EXPECT_NE(second.get(), room);
  Ptr<Part> big = owner->make<BigPart>(3);
  Ptr<Part> byNew = new Part(4);
  EXPECT_EQ(liveObjects, 5);
  first = nullptr;
  EXPECT_EQ(poisoned(room), kPoisons);
  EXPECT_THROW(owner->make<Part>(5, true), std::runtime_error);
  EXPECT_EQ(poisoned(room), kPoisons);
  Ptr<Part> again = owner->make<Part>(6);
  EXPECT_EQ(again.get(), room);
  EXPECT_EQ(again->value, 6);
  // The block outlives its owner while the room's companion lives.
  owner = nullptr;
  EXPECT_EQ(again->value, 6);
  EXPECT_EQ(second->value + big->value + byNew->value, 9);
  second = big = byNew = again = nullptr;
  EXPECT_EQ(liveObjects, 0);
}

// An owner not made by its operator new, with a public destructor so that
// it can live on the stack or as a member.
class Plain : public SA::Owner<sizeof(Part)> {
 public:
  Ptr<Part> make(int v) { return companionNew<Part, 0>(v); }
};
struct WithPlain {
  Plain plain;
};

// An owner on the stack or as a member of an object made by the global new
// has no block: its companions go alone and outlive it, and it reads nothing
// in front of itself (the sanitizer build reports a read of the stack or heap
// redzone there). One made on the stack while a heap owner's allocation waits
// for its constructor (in the new-initializer) leaves that owner its block.
TEST(SharedAlloc, AnOwnerNotMadeByItsNewMakesItsCompanionsAlone) {
  liveObjects = 0;
  Ptr<Part> fromStack, fromMember;
  {
    Plain onStack;
    fromStack = onStack.make(1);
    EXPECT_FALSE(onStack.inRooms(fromStack.get()));
    auto with = std::make_unique<WithPlain>();
    fromMember = with->plain.make(2);
    EXPECT_FALSE(with->plain.inRooms(fromMember.get()));
  }
  EXPECT_EQ(fromStack->value + fromMember->value, 3);
  EXPECT_FALSE(poisoned(fromStack.get()) || poisoned(fromMember.get()));
  fromStack = fromMember = nullptr;
  EXPECT_EQ(liveObjects, 0);

  class Nested : public Owner {
   public:
    explicit Nested(Ptr<Part> partOfPlain) : partOfPlain(std::move(partOfPlain)) {}
    Ptr<Part> partOfPlain;
  };
  Ptr<Nested> nested = new Nested([] {
    Plain inside;
    return inside.make(3);
  }());
  EXPECT_FALSE(nested->inRooms(nested->partOfPlain.get()));
  Ptr<Part> inRoom = nested->make<Part>(4);
  EXPECT_TRUE(nested->inRooms(inRoom.get()));
  nested = nullptr;
  inRoom = nullptr;
  EXPECT_EQ(liveObjects, 0);
}

}  // namespace
