// The attribute log's flow control: a flow-out's dirty flags and its resume ids.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "NboAttrLogTest.h"

namespace {

using namespace attrlogtest;

// A flow-out's dirty flags follow a set of ids whatever the order of the
// changes: ids of the adapter's rows (every other id from 0x100, more rows
// than are kept as bits too) and ids of no row alike, past the few kept
// inline; a new flow-out starts with its rows from the start id on dirty; the
// first dirty id is the least.
TEST(AttrLogFlowOut, DirtyFlagsFollowASetOfIds) {
  struct Case {
    std::size_t rows;
    Orv::AttributeId dirtyFrom;
  };
  const Case cases[] = {{0, 0}, {6, 0x104}, {6, 0}, {Log::FlowOut::kRows + 4, 0x10a}};
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    std::vector<Log::StreamedAttr> rows;
    for (std::size_t i = 0; i < c.rows; ++i)
      rows.push_back({static_cast<Orv::AttributeId>(0x100 + 2 * i), 0, false});
    for (int round = 0; round < 20; ++round) {
      Ptr<Log::FlowOut> f = new Log::FlowOut(nullptr, "", false, 0);
      f->rowsIs(rows, c.dirtyFrom);
      std::set<Orv::AttributeId> model;
      for (const Log::StreamedAttr& r : rows)
        if (r.id >= c.dirtyFrom) model.insert(r.id);
      for (int step = 0; step < 200; ++step) {
        const Orv::AttributeId id = 0x100 + rng() % (round < 10 ? 6 : 48);
        const bool on = rng() % 3 != 0;
        // By id, or through a row given by the caller, which may hold another id.
        if (const std::size_t row = rng() % (rows.size() + 2); rng() % 2)
          f->dirtyAtIs(row, id, on);
        else
          f->dirtyIs(id, on);
        if (on)
          model.insert(id);
        else
          model.erase(id);
        ASSERT_EQ(f->hasDirtyAttributes(), !model.empty()) << c.rows;
        ASSERT_EQ(f->firstDirty(), model.empty() ? 0 : *model.begin()) << c.rows;
        for (Orv::AttributeId a = 0x100; a < 0x100 + 48; ++a)
          ASSERT_EQ(f->dirty(a), model.count(a) != 0) << c.rows << " " << std::hex << a;
        for (std::size_t i = 0; i < rows.size(); ++i)
          ASSERT_EQ(f->dirtyAt(i, rows[i].id), model.count(rows[i].id) != 0) << c.rows << " " << i;
      }
    }
  }
}
// Flow-out on an output without a socket, whose room is set by its capacity.
TEST(AttrLogFlowOut, ResumeIdsFollowTheStartAndTheRoomLeft) {
  registerHolder();
  struct Case {
    AttributeId start;
    std::size_t frames;  // room for this many frames besides the first
    AttributeId resume;
    std::vector<AttributeId> written;
  };
  const std::vector<Case> cases = {
      {Holder::dirId, 8, 0, {Holder::dirId, Holder::noteId, Holder::childId}},
      {Holder::noteId, 8, 0, {Holder::noteId, Holder::childId}},
      {Holder::childId, 8, 0, {Holder::childId}},
      {Holder::childId + 1, 8, 0, {}},
      // Room for one frame: the first attribute goes, flow-out may not continue after it.
      {Holder::dirId, 0, Holder::noteId, {Holder::dirId}},
      {Holder::noteId, 0, Holder::childId, {Holder::noteId}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start << " room " << c.frames);
    Ptr<Out> out = new Out(Log::kMaxFrame + 4 + c.frames * 32);
    Ptr<In> in = new In;
    Ptr<Log::Demux> d = new Log::Demux(out.get(), in.get(), false);
    Ptr<Holder> h = new Holder("h");
    h->noteIs("n");
    Ptr<Holder::OrvNboAttrLogSa> sa =
        new Holder::OrvNboAttrLogSa(Log::kNotificationMask, h.get(), 0, out.get(), nullptr);
    sa->stateBitIs(Orv::Entity::OrvNboAttrLogSa::stateFromPeer, true);  // no announcement
    sa->hasNotificationActiveIs(true);
    sa->flowOutIs(out.get(), "", false, c.start);
    EXPECT_EQ(sa->handleAttrFlowOut(c.start), c.resume);
    std::vector<AttributeId> written;
    in->feed(out->pending());
    while (in->nextFrame()) {
      const AttributeId id = in->header().attrId;
      written.push_back(id == Log::removalId(Holder::childId) ? Holder::childId : id);
    }
    EXPECT_EQ(written, c.written);
    d->clear();
  }
}

}  // namespace
