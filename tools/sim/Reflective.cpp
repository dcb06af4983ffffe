/*
 * Carries out one scenario line against database objects reached by name through their generic
 * adapters, and returns the answer as text. The object word is walked step by step to a Reflected
 * handle, the other words are converted by the types in the attribute's record, and the operation
 * then runs on that handle. Walking and converting call each other, since a step can carry a typed
 * key and a value can be an object path. Roots must be registered before a line names them.
 */
#include "tools/sim/Reflective.h"

#include "Interface/GenericIf.h"
#include "Orv/GenericRef.h"
#include "Orv/Type.h"

namespace KorvoSim {

namespace {

using Orv::GenericIf;
using G = Orv::Ptr<GenericIf>;

void bounded(const std::string& word) {
  if (word.size() > Reflective::maxWordLength)
    throw ScenarioError("expected a word of at most " + std::to_string(Reflective::maxWordLength) +
                        " bytes, got one of " + std::to_string(word.size()));
}

// Compares record pointers, not names. Should typeIfAny give null for the name, the test of t
// keeps a null type from counting as a match.
bool isType(const Orv::OrvType* t, const char* name) {
  return t && t == Orv::OrvType::typeIfAny(name);
}

// A parameter's type name as a record ("bool" is the built-in's short name).
const Orv::OrvType* recordNamed(const Orv::String8& typeName) {
  // A null result is acceptable here, because valueOf treats a missing type as text.
  if (typeName == "bool") return Orv::Builtin<bool>::_fwkType();
  if (typeName == "unsigned int") return Orv::Builtin<unsigned int>::_fwkType();
  return Orv::OrvType::typeIfAny(typeName);
}

}  // namespace

// The first matching test decides, so a function reads as invoke-only whatever its setter bit
// says. With bit 0x2 set, an instantiating attribute gives "0, 128, 129" and a plain one "0, 128".
std::string Reflective::operationsOf(const Orv::OrvAttr& a) {
  const bool settable = a.flags().first & 0x2;  // the attribute has a setter
  if (a.kind() == Orv::OrvAttr::kindFunction || a.valueType() == Orv::Builtin<void*>::_fwkType())
    return "0 (invoke)";
  if (a.kind() == Orv::OrvAttr::kindKeyedCollection) return "0, 1, 2, 3, 128, 129";
  if (a.kind() == Orv::OrvAttr::kindInstantiating) return settable ? "0, 128, 129" : "0";
  return settable ? "0, 128" : "0";
}

// Registered roots are tried first, by exact full name, and so win over the runtime's pointer
// parser. A null pointer becomes an empty Reflected.
Reflected Reflective::root(const std::string& text) const {
  for (const auto& e : roots_)
    if (e->fullName().stringValue() == text)
      return Reflected(Orv::OrvType::genericIf(Orv::Ptr<const Orv::PtrInterface>(e), false));
  const Orv::Ptr<Orv::PtrInterface> p =
      Orv::strepToValue<Orv::PtrInterface>(text, Orv::OrvType::type("Orv::PtrInterface"));
  return Reflected(p ? Orv::OrvType::genericIf(Orv::Ptr<const Orv::PtrInterface>(p), false)
                     : nullptr);
}

// Reads one attribute per step, starting from the root before the first dot. The result is null if
// the last read gives null; only a further step from null is refused here.
Reflected Reflective::object(const std::string& path) const {
  bounded(path);
  std::size_t dot = path.find('.');
  Reflected r = root(path.substr(0, dot));
  // The count is tested before a step is taken, so 32 steps pass and the 33rd is refused.
  for (std::size_t steps = 0; dot != std::string::npos; ++steps) {
    if (steps == maxSteps)
      throw ScenarioError("expected at most " + std::to_string(maxSteps) + " steps in '" + path +
                          "'");
    const std::size_t next = path.find('.', dot + 1);
    std::string step = path.substr(dot + 1, next == std::string::npos ? next : next - dot - 1);
    std::string key;
    bool keyed = false;
    if (const std::size_t open = step.find('['); open != std::string::npos) {
      // The first ']' must also end the step. Dots are cut before brackets are looked at, so
      // x[1.2] arrives here as x[1 and is refused.
      if (step.back() != ']' || step.find(']') != step.size() - 1)
        throw ScenarioError("expected ATTR[KEY] in '" + path + "', got '" + step + "'");
      // In sliceSm[Linecard3] the bracket is at 7 and the size is 18, so the key is 9 characters
      // from 8 on, copied before resize drops them.
      key = step.substr(open + 1, step.size() - open - 2);
      step.resize(open);
      keyed = true;
    }
    if (step.empty()) throw ScenarioError("expected an attribute name after '.' in '" + path + "'");
    if (!r) throw ScenarioError("expected an object before '." + step + "' in '" + path + "'");
    r = r.op(step, GenericIf::opRead, keyed ? keyOf(r, step, key) : nullptr, nullptr);
    dot = next;
  }
  return r;
}

std::string Reflective::shown(const Reflected& r) const {
  if (!r) return "null";
  const Orv::PtrInterface* o = r.object();
  if (!o) return r.adapter()->strRep().stringValue();
  std::string ref;
  for (const auto& e : roots_)
    if (e.get() == o) ref = e->fullName().stringValue();
  if (ref.empty()) ref = Orv::valueToStrepOfPtr(o).stringValue();
  return r.adapter()->type()->qualifiedName().stringValue() + " " + ref;
}

// Converts one word to an adapter; what only labels the value in errors. The null test comes
// before any parsing, so null is accepted for a bool or a number too, but stays an ordinary word
// where text is wanted.
G Reflective::valueOf(const std::string& word, const Orv::OrvType* type,
                      const std::string& what) const {
  bounded(word);
  const bool text = !type || isType(type, "Orv::Builtin<Orv::String8>");
  if (word == "null" && !text) return nullptr;  // the runtime says what it needs instead
  if (isType(type, "Orv::Builtin<bool>")) {
    if (word != "true" && word != "false")
      throw ScenarioError("expected true or false for " + what + ", got '" + word + "'");
    return Orv::genericIfOfValue(word == "true", false);
  }
  if (isType(type, "Orv::Builtin<unsigned int>")) {
    std::uint32_t v = 0;
    if (!Orv::ValueText<std::uint32_t>::parse(word, v))
      throw ScenarioError("expected a number for " + what + ", got '" + word + "'");
    return Orv::genericIfOfValue(static_cast<unsigned int>(v), false);
  }
  if (isType(type, "Pomix::IntfId")) return Orv::genericIfOfValue(Pomix::IntfId(word), false);
  if (isType(type, "Interface::IntfConfigRequest")) {
    // Only the first comma splits, so later ones stay in the requestor.
    const std::size_t comma = word.find(',');
    if (comma == std::string::npos)
      throw ScenarioError("expected INTF,REQUESTOR for " + what + ", got '" + word + "'");
    return Orv::genericIfOfValue(Interface::IntfConfigRequest{Pomix::IntfId(word.substr(0, comma)),
                                                              Orv::String8(word.substr(comma + 1))},
                                 false);
  }
  // Text may be empty. An empty word for an object is refused below, since index 0 of an empty
  // string reads as a null character.
  if (text) return Orv::genericIfOfValue(Orv::String8(word), false);
  // Any other type is an object's: a reference.
  if (word[0] != '/' && word[0] != '@')
    throw ScenarioError("expected an object (a full name, @ID or null) for " + what + ", got '" +
                        word + "'");
  // Re-enters the path walk. A key cut from a path is shorter than that path, so the recursion
  // ends.
  return object(word).adapter();
}

G Reflective::keyOf(const Reflected& owner, const std::string& attr, const std::string& key) const {
  const Orv::OrvAttr* a = owner.adapter()->type()->attrIfAny(Orv::String8(attr));
  return valueOf(key, a && a->keyType() ? a->keyType() : Orv::Builtin<Orv::String8>::_fwkType(),
                 attr + " key");
}

G Reflective::argsOf(const Orv::OrvAttr* attr, const std::vector<std::string>& words) const {
  if (words.size() > GenericIf::List_::maxLength)
    throw ScenarioError("expected at most " + std::to_string(GenericIf::List_::maxLength) +
                        " arguments, got " + std::to_string(words.size()));
  Orv::Ptr<GenericIf::List_> list = new GenericIf::List_;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool known = attr && i < attr->parameters().size();
    const Orv::OrvType* t = known ? recordNamed(attr->parameters()[i].typeName)
                                  : Orv::Builtin<Orv::String8>::_fwkType();
    list->elementEnq(
        valueOf(words[i], t, known ? attr->parameters()[i].name.stringValue() : "an argument"));
  }
  return list;
}

std::vector<std::string> Reflective::run(Args& a) const {
  const std::string verb =
      a.choice("a generic operation", {"get", "has", "set", "new", "del", "call", "keys", "attrs"});
  std::vector<std::string> out;
  try {
    if (verb == "attrs") {
      const std::string what = a.word("an object or a type name such as KorvoEthIntf::Agent");
      a.end();
      bounded(what);
      const Orv::OrvType* t = nullptr;
      if (what[0] == '/' || what[0] == '@') {
        const Reflected r = object(what);
        if (!r) throw ScenarioError("expected an object, got null for '" + what + "'");
        t = r.adapter()->type();
      } else {
        t = Orv::OrvType::type(Orv::String8(what));
      }
      out.push_back(t->qualifiedName().stringValue() + ":");
      for (const Orv::Ptr<Orv::OrvAttr>& attr : t->attrDir())
        out.push_back("  " + std::to_string(attr->id()) + " " + attr->name().stringValue() + ": " +
                      operationsOf(*attr));
      return out;
    }
    const Reflected obj = object(a.word("an object such as /ethIntf"));
    const std::string attr = a.word("an attribute name");
    bounded(attr);
    if (!obj) throw ScenarioError("expected an object, got null");
    // Null when the type has no such attribute; words are then converted as text and the op call
    // gives the answer.
    const Orv::OrvAttr* record = obj.adapter()->type()->attrIfAny(Orv::String8(attr));
    if (verb == "keys") {
      a.end();
      for (const auto& [key, member] : obj.members(attr)) out.push_back(key + ": " + shown(member));
      if (out.empty()) out.push_back("(none)");
      return out;
    }
    const std::string head = attr + ": ";
    if (verb == "call" || verb == "new") {
      const G args = argsOf(record, a.rest());
      // Both verbs pass the whole argument list as the value, with no key; only the operation id
      // differs.
      const Reflected r =
          obj.op(attr, verb == "call" ? GenericIf::opRead : GenericIf::opWrite, nullptr, args);
      return {head + shown(r)};
    }
    if (verb == "set") {
      const std::string value = a.word("a value for " + attr);
      a.end();
      // Written first and then read back, so the answer shows what the attribute holds afterwards,
      // not the word typed.
      obj.op(attr, GenericIf::opWrite, nullptr,
             valueOf(value, record ? record->valueType() : nullptr, attr));
      return {head + shown(obj.attr(attr))};
    }
    G key;
    // Without a further word, get and del pass a null key and so act on the attribute itself.
    if (verb == "has" || a.more()) key = keyOf(obj, attr, a.word("a key of " + attr));
    a.end();
    // The other verbs have returned by now, so the last branch can only be del.
    const GenericIf::OpId op = verb == "get"   ? GenericIf::opRead
                               : verb == "has" ? GenericIf::opExists
                                               : GenericIf::opDelete;
    return {head + shown(obj.op(attr, op, key, nullptr))};
  } catch (const Orv::Exception& e) {
    throw ScenarioError(e.what());
  }
}

}  // namespace KorvoSim
