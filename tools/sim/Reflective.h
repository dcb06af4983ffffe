// korvo-sim's generic access: the scenario command `reflect`, which reaches
// the database the way a generic client does, through the objects' generic
// adapters and the type registry, without knowing their classes.
//
//   reflect get  OBJECT ATTR [KEY]     read an attribute (with KEY: a collection member)
//   reflect has  OBJECT ATTR KEY       whether a collection holds a member with KEY
//   reflect set  OBJECT ATTR VALUE     write a settable attribute
//   reflect new  OBJECT ATTR [ARG...]  instantiate an attribute or a collection member
//   reflect del  OBJECT ATTR [KEY]     delete it (a collection member by KEY)
//   reflect call OBJECT FUNC [ARG...]  invoke a function
//   reflect keys OBJECT ATTR           a keyed collection's keys and members
//   reflect attrs OBJECT|TYPE          a type's attributes, ids and operations
//
// OBJECT is a full name (/ethIntf is the agent, /ethIntfCopy the copy-handler
// directory, /sysdb/... and /cli/... the database's and the session's trees),
// or an id the runtime printed (@17), followed by steps through the
// attributes that hold objects: /ethIntf.allIntfCounterReactor.sliceSm[Linecard3].
// A '.' inside a name is written %2E; KEY ends at the first ']'.
//
// Arguments are typed by the attribute's registered parameters (a value,
// `true`/`false`, a number, an interface such as Ethernet3/1, a request such
// as Ethernet3/1,Cli, or an object as above); `null` is no adapter at all for
// any parameter but a text, so the runtime names what it lacks. An argument
// past the last parameter goes as text, so the runtime names it too. Every word is at most
// maxWordLength bytes. A refusal by the runtime raises ScenarioError with the
// runtime's own text.
#pragma once

#include <string>
#include <vector>

#include "Orv/Entity.h"
#include "tools/chassis/Reflect.h"
#include "tools/sim/Scenario.h"

namespace KorvoSim {

class Reflective {
 public:
  static constexpr std::size_t maxWordLength = 1024;
  static constexpr std::size_t maxSteps = 32;

  // Objects the host names by their full names (the agent, the copy-handler directory).
  void rootIs(const Orv::Ptr<Orv::Entity>& e) { roots_.push_back(e); }
  // Runs one `reflect` line (after the command word); returns the lines to show.
  std::vector<std::string> run(Args& a) const;

  // What an attribute of that record supports, as operation ids ("0, 128").
  static std::string operationsOf(const Orv::OrvAttr& a);

 private:
  Reflected object(const std::string& path) const;
  Reflected root(const std::string& text) const;
  std::string shown(const Reflected& r) const;
  Orv::Ptr<Orv::GenericIf> valueOf(const std::string& word, const Orv::OrvType* type,
                                   const std::string& what) const;
  Orv::Ptr<Orv::GenericIf> argsOf(const Orv::OrvAttr* attr,
                                  const std::vector<std::string>& words) const;
  Orv::Ptr<Orv::GenericIf> keyOf(const Reflected& owner, const std::string& attr,
                                 const std::string& key) const;

  std::vector<Orv::Ptr<Orv::Entity>> roots_;
};

}  // namespace KorvoSim
