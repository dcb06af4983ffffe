/*
 * Plays the chassis scenarios by changing slices, statuses or standby on the model and then
 * draining it, so that the agent's activity runs before the next step. Bring-up and the linecard's
 * return share sliceIn(), which leaves the draining to its caller.
 */
#include "Drive.h"

namespace Bench {

namespace {

void sliceIn(KorvoSim::Chassis& c, const Layout& l, std::size_t s, const SliceHook& onSlice) {
  const Orv::Name& name = l.slices[s];
  c.sliceIs(name.stringValue());
  if (onSlice) onSlice(name);
  const Orv::Ptr<Interface::EthPhyIntfStatusDir> dir = c.statusDir(name.stringValue());
  for (const Pomix::IntfId& id : l.intfs[s]) dir->intfStatusIs(id);
}

void slicesInWith(KorvoSim::Chassis& c, const Layout& l, const SliceHook& onSlice) {
  for (std::size_t s = 0; s < l.slices.size(); ++s) sliceIn(c, l, s, onSlice);
  // One drain serves all the slices, so their statuses are all written before it runs.
  c.drain();
}

void bringUpWith(KorvoSim::Chassis& c, const Layout& l, const SliceHook& onSlice) {
  slicesInWith(c, l, onSlice);
  standbyOff(c);
}

}  // namespace

// The empty hook converts to false and is skipped in sliceIn().
void slicesIn(KorvoSim::Chassis& c, const Layout& l) { slicesInWith(c, l, {}); }

void standbyOff(KorvoSim::Chassis& c) {
  c.standbyIs(false);
  c.drain();
}

void bringUp(KorvoSim::Chassis& c, const Layout& l) { bringUpWith(c, l, {}); }

void bringUp(KorvoSim::Chassis& c, const Layout& l, const SliceHook& onSlice) {
  bringUpWith(c, l, onSlice);
}

void slicesOut(KorvoSim::Chassis& c, const Layout& l) {
  for (const Orv::Name& name : l.slices) c.sliceDel(name.stringValue());
  c.drain();
}

void flap(KorvoSim::Chassis& c, const Orv::Name& slice, const Pomix::IntfId& id) {
  const Orv::Ptr<Interface::EthPhyIntfStatusDir> dir = c.statusDir(slice.stringValue());
  dir->intfStatusDel(id);
  // Lets the removal be worked through before the same id returns.
  c.drain();
  dir->intfStatusIs(id);
  c.drain();
}

void linecardOutIn(KorvoSim::Chassis& c, const Layout& l, std::size_t s, const SliceHook& onSlice) {
  c.sliceDel(l.slices[s].stringValue());
  c.drain();
  sliceIn(c, l, s, onSlice);
  c.drain();
}

}  // namespace Bench
