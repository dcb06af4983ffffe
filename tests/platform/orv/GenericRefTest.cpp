// References as text: printed and read back, refused for dead objects and
// for malformed, oversized or trailing text.
#include <gtest/gtest.h>

#include <string>

#include "Orv/GenericRef.h"

namespace {

using Orv::Ptr;
using Orv::String8;

// An entity that is not a directory, so a path that goes on past it, or a request for Orv::Dir,
// has something to fail on.
class Leaf : public Orv::Entity {
 public:
  explicit Leaf(Orv::Name n) : Entity(std::move(n)) {}
};

// Counted but not an entity, so it has no path and can be printed only by id.
struct Reactor : Orv::PtrInterface {};

// /gr/intf/Ethernet3/1 (a directory named with a slash) and /gr/intf/leaf.
class GenericRefTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = new Orv::Dir("gr");
    intf_ = new Orv::Dir("intf");
    eth_ = new Orv::Dir("Ethernet3/1");
    leaf_ = new Leaf("leaf");
    root_->entityPtrIs("intf", intf_);
    intf_->entityPtrIs("Ethernet3/1", eth_);
    intf_->entityPtrIs("leaf", leaf_);
    Orv::rootDirIs(root_);
  }
  // The root table outlives the fixture. If gr stayed in it, the rootDirIs call in the next SetUp
  // would meet a taken name and throw NameInUseException.
  void TearDown() override { Orv::rootDirDel("gr"); }

  // The parser moves the iterator past what it consumed, so each accepted text is also checked for
  // leftovers. The hint names the type the result must convert to.
  static Ptr<Orv::PtrInterface> read(const std::string& s, const char* hint = "Orv::PtrInterface") {
    std::string::const_iterator it = s.cbegin();
    Ptr<Orv::PtrInterface> p = Orv::sequenceToValueOfPtr(it, s.cend(), Orv::OrvType::type(hint));
    EXPECT_EQ(it, s.cend()) << s;
    return p;
  }
  // The returned marker equals no expected message, so a text that is wrongly accepted fails the
  // caller's comparison.
  static std::string refusal(const std::string& s, const char* hint = "Orv::PtrInterface") {
    try {
      read(s, hint);
    } catch (const Orv::Exception& e) {
      return e.what();
    }
    return "(accepted)";
  }

  Ptr<Orv::Dir> root_, intf_, eth_;
  Ptr<Leaf> leaf_;
};

TEST_F(GenericRefTest, EntitiesByFullNameRoundTrip) {
  // The slash inside the name is escaped; left bare, it would read back as two names, Ethernet3
  // and 1.
  EXPECT_EQ(Orv::valueToStrepOfPtr(eth_.get()), "/gr/intf/Ethernet3%2F1");
  EXPECT_EQ(Orv::valueToStrepOfPtr(root_.get()), "/gr");
  for (const Orv::Entity* e :
       {static_cast<Orv::Entity*>(root_.get()), static_cast<Orv::Entity*>(eth_.get()),
        static_cast<Orv::Entity*>(leaf_.get())})
    EXPECT_EQ(read(Orv::valueToStrepOfPtr(e).stringValue(), "Orv::Entity").get(), e);
  // Escapes of any case, and of bytes that need none.
  EXPECT_EQ(read("/gr/%69ntf/Ethernet3%2f1").get(), eth_.get());
  EXPECT_EQ(Orv::valueToStrepOfPtr(nullptr), "null");
  EXPECT_EQ(read("null"), nullptr);
}

TEST_F(GenericRefTest, OtherObjectsByIssuedId) {
  Ptr<Reactor> r = new Reactor;
  const String8 t = Orv::valueToStrepOfPtr(r.get());
  ASSERT_EQ(t.stringValue().front(), '@');
  EXPECT_EQ(read(t.stringValue()).get(), r.get());
  EXPECT_EQ(Orv::valueToStrepOfPtr(r.get()), t);  // one id per object
  EXPECT_EQ(r->references(), 1u);                 // the id is not a reference
  // An entity its name does not lead back to (not under a root) is printed by id too.
  Ptr<Leaf> loose = new Leaf("loose");
  const String8 lt = Orv::valueToStrepOfPtr(loose.get());
  EXPECT_EQ(lt.stringValue().front(), '@');
  EXPECT_EQ(read(lt.stringValue(), "Orv::Entity").get(), loose.get());
  // A reactor where an entity is asked for.
  EXPECT_EQ(refusal(t.stringValue(), "Orv::Entity"),
            "cannot convert \"" + t.stringValue() + "\" to Orv::Entity");

  // Dead objects are refused, and their ids are not reused.
  const std::uint64_t id = Orv::orvRefId(r.get());
  // r held the sole reference, as the count of 1 above shows, so this destroys the object. Its id
  // had to be taken before.
  r = nullptr;
  EXPECT_EQ(Orv::orvRefById(id), nullptr);
  EXPECT_EQ(refusal(t.stringValue()), "no live object with id " + std::to_string(id) +
                                          " in reference \"" + t.stringValue() + "\"");
  Ptr<Reactor> next = new Reactor;
  EXPECT_GT(Orv::orvRefId(next.get()), id);
}

TEST_F(GenericRefTest, RemovedEntitiesAndDroppedRootsAreRefused) {
  // Printed while the leaf is still in the tree; once removed, its name no longer leads back to it
  // and it would print by id.
  const std::string leaf = Orv::valueToStrepOfPtr(leaf_.get()).stringValue();
  // leaf_ keeps the object alive, so the refusal comes from the missing directory entry and not
  // from a dead object.
  intf_->entityPtrDel("leaf");
  EXPECT_EQ(refusal(leaf), "no entry \"leaf\" in /gr/intf in reference \"/gr/intf/leaf\"");
  Orv::rootDirDel("gr");
  EXPECT_EQ(refusal("/gr"), "no root directory \"gr\" in reference \"/gr\"");
  // Registered again so that the name is taken for the second root below.
  Orv::rootDirIs(root_);
  // A second root under a taken name.
  Ptr<Orv::Dir> other = new Orv::Dir("gr");
  EXPECT_THROW(Orv::rootDirIs(other), Orv::NameInUseException);
}

TEST_F(GenericRefTest, MalformedAndOversizedTextsAreRefused) {
  const std::string longName = "/gr/" + std::string(256, 'a');
  std::string deep;
  for (int i = 0; i < 65; ++i) deep += "/gr";
  struct Case {
    std::string text;
    std::string reason;
  };
  // Limits win over lookup: the 65 names take only 195 characters, and though gr holds no gr, the
  // count is reported. Likewise 4097 slashes give the length, not an empty name. The ids 2^63 and
  // 2^64 are both out of range; the second would wrap to 0 in 64 bits.
  const Case cases[] = {
      {"", "no reference"},
      {"gr", "no reference"},
      {" /gr", "no reference"},
      {"@", "no id after '@'"},
      {"@x", "no id after '@'"},
      {"@0", "id 0"},
      {"@01", "leading zero in an id"},
      {"@9223372036854775808", "id out of range"},
      {"@18446744073709551616", "id out of range"},
      {"/", "empty name"},
      {"//gr", "empty name"},
      {"/gr/", "empty name"},
      {"/nosuch", "no root directory \"nosuch\""},
      {"/gr/intf%2", "bad escape"},
      {"/gr/intf%zz", "bad escape"},
      {"/gr/intf/leaf/x", "\"leaf\" is not a directory"},
      {longName, "name longer than 255 bytes"},
      {deep, "more than 64 names"},
      {std::string(Orv::maxRefTextLength + 1, '/'), "text longer than 4096 characters"},
      {std::string("/gr\0x", 5), ""},  // stops at the NUL: junk, not a name byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // An empty reason marks the text that is accepted in part. read() would fail it for the
    // leftovers, so the parser is called directly and must stop after the 3 characters of /gr.
    if (c.reason.empty()) {
      std::string::const_iterator it = c.text.cbegin();
      EXPECT_EQ(Orv::sequenceToValueOfPtr(it, c.text.cend(), nullptr).get(), root_.get());
      EXPECT_EQ(it - c.text.cbegin(), 3);
      continue;
    }
    const std::string why = refusal(c.text);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(why.rfind(c.reason + " in reference \"", 0), 0u) << why;
  }
}

TEST_F(GenericRefTest, StrepToValueRefusesJunkAndOtherTypes) {
  EXPECT_EQ(Orv::strepToValue<Orv::Dir>("/gr/intf", Orv::OrvType::type("Orv::Dir")), intf_);
  EXPECT_EQ(Orv::strepToValue<Orv::Dir>("null", Orv::OrvType::type("Orv::Dir")), nullptr);
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count from 0: /gr/intf fills 0 to 7, so the space is at 8. The last text parses whole
  // and fails only on its type.
  const Case cases[] = {
      {"/gr/intf ", "junk at column 8 deserializing /gr/intf "},
      {"nullx", "junk at column 4 deserializing nullx"},
      {"/gr/intf/leaf", "cannot convert \"/gr/intf/leaf\" to Orv::Dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Orv::strepToValue<Orv::Dir>(c.text, Orv::OrvType::type("Orv::Dir"));
      ADD_FAILURE() << "accepted";
    } catch (const Orv::Exception& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // The loop catches the base exception, so the exact type for trailing junk is pinned here, with
  // no target type given.
  EXPECT_THROW(Orv::strepToValue<Orv::Dir>("/gr/intf ", nullptr), Orv::RangeException);
}

}  // namespace
