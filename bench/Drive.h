// What the library side of each chassis scenario does, through the chassis
// model and the agent it wires, end to end through the agent's activity.
//
//   KorvoSim::Chassis c;
//   Bench::bringUp(c, Bench::layout(4, 48));    // statuses in standby, then standby off
//   Bench::flap(c, "Linecard1", "Ethernet1/7");  // status removed, then added back
#pragma once

#include <functional>

#include "Layout.h"
#include "tools/chassis/Chassis.h"

namespace Bench {

// Called once a slice's directories exist and before anything is written into
// them (the census watches them from there); empty in timed runs.
using SliceHook = std::function<void(const Orv::Name& slice)>;

// Every slice enters with its interface statuses and the agent runs in
// standby; then standby goes off and the agent requests and links every config.
// (Two overloads, so that a profiler can tell the timed runs from the census.)
void bringUp(KorvoSim::Chassis& c, const Layout& l);
void bringUp(KorvoSim::Chassis& c, const Layout& l, const SliceHook& onSlice);
// The two phases of bringUp: the slices in with standby on, then standby off.
void slicesIn(KorvoSim::Chassis& c, const Layout& l);
void standbyOff(KorvoSim::Chassis& c);

// The first half of teardown: every slice of the layout goes away (their
// config directories stay), then the activity runs. The second half is the
// chassis's destruction: the agent, then the directories.
void slicesOut(KorvoSim::Chassis& c, const Layout& l);

// One interface's status leaves its slice and comes back, each followed by the activity.
void flap(KorvoSim::Chassis& c, const Orv::Name& slice, const Pomix::IntfId& id);

// Slice s of the layout goes away (its config directory stays) and comes back
// with all its statuses, each followed by the activity.
void linecardOutIn(KorvoSim::Chassis& c, const Layout& l, std::size_t s,
                   const SliceHook& onSlice = {});

}  // namespace Bench
