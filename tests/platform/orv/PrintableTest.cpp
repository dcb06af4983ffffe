// Texts that quote outside input show every byte of it: a NUL does not cut
// the text short, and control bytes or broken UTF-8 come out as \xHH.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Orv/GenericRef.h"
#include "Orv/Trace.h"

namespace {

using namespace std::string_literals;

// Bytes that form valid UTF-8 pass unchanged unless they encode a control character: C2 A0 stays
// as it is, while C2 85 is shown as \xC2\x85. A backslash is doubled, so text that already reads
// \x00 cannot be confused with an escaped NUL byte.
TEST(Printable, EscapesControlBytesAndBrokenUtf8AndKeepsText) {
  // Inputs holding a NUL need the s suffix: a std::string built from a plain literal stops at the
  // first NUL, so "a\0b" would arrive as "a".
  const std::pair<std::string, std::string> cases[] = {
      {"plain text, \"quoted\" and 'quoted'", "plain text, \"quoted\" and 'quoted'"},
      {"a\0b"s, R"(a\x00b)"},
      {"\0"s, R"(\x00)"},
      {"tab\tnl\ncr\resc\x1b[31mdel\x7f", R"(tab\x09nl\x0Acr\x0Desc\x1B[31mdel\x7F)"},
      {R"(back\slash \x00)", R"(back\\slash \\x00)"},
      {"Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0",
       "Z\xC3\xBCrich \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\xA0"},
      {"C1 \xC2\x85 \xC2\x9F", R"(C1 \xC2\x85 \xC2\x9F)"},
      {"latin1 caf\xE9!", R"(latin1 caf\xE9!)"},
      {"lone \x80 continuation", R"(lone \x80 continuation)"},
      {"cut \xE2\x82", R"(cut \xE2\x82)"},
      {"overlong \xC0\xAF \xE0\x80\xAF", R"(overlong \xC0\xAF \xE0\x80\xAF)"},
      {"surrogate \xED\xA0\x80", R"(surrogate \xED\xA0\x80)"},
      {"past U+10FFFF \xF4\x90\x80\x80 \xF5", R"(past U+10FFFF \xF4\x90\x80\x80 \xF5)"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(Orv::printable(text).stringValue(), shown);
}

// The runtime's refusals of a name or a text it was given, each holding a NUL
// or a control byte: the message ends as written, with every byte shown.
TEST(Printable, RefusalsQuoteWhatTheyWereGivenWhole) {
  const Orv::Ptr<Orv::Dir> root = new Orv::Dir("pt");
  // The name holds the real byte 0x01, which the reference below spells %01. The entry is a plain
  // Entity, so a path that steps through it is refused.
  root->entityPtrIs("Ethernet3\x01", new Orv::Entity("Ethernet3\x01"));
  // References such as "/pt/x" are resolved from the registered roots, so this must come before
  // the cases run.
  Orv::rootDirIs(root);
  struct Case {
    const char* name;
    std::function<void()> refused;
    std::string message;
  };
  // Column numbers count from 0: "null" fills columns 0 to 3, so the NUL after it is junk at
  // column 4. In the path cases the name is quoted after decoding, as p\x00t, but the reference as
  // it was given, with %00.
  const Case cases[] = {
      {"type lookup", [] { Orv::OrvType::type("Orv::Dir\0x"s); },
       R"(no type named "Orv::Dir\x00x")"},
      {"attribute lookup", [] { Orv::OrvType::type("Orv::Entity")->attr("na\0me"s); },
       R"(no attribute "na\x00me" in Orv::Entity)"},
      {"entity type lookup", [&] { root->newEntity("e", "Orv::Dir\0"s); },
       R"(no entity type named "Orv::Dir\x00")"},
      {"junk after a reference",
       [] { Orv::strepToValue<Orv::Dir>("null\0\x1b"s, Orv::OrvType::type("Orv::Dir")); },
       R"(junk at column 4 deserializing null\x00\x1B)"},
      {"a root by an escaped name",
       [] { Orv::strepToValue<Orv::Dir>("/p%00t"s, Orv::OrvType::type("Orv::Dir")); },
       R"(no root directory "p\x00t" in reference "/p%00t")"},
      {"an entry by an escaped name",
       [] { Orv::strepToValue<Orv::Dir>("/pt/a%00b"s, Orv::OrvType::type("Orv::Dir")); },
       R"(no entry "a\x00b" in /pt in reference "/pt/a%00b")"},
      {"a step through an entity with a control byte in its name",
       [] { Orv::strepToValue<Orv::Dir>("/pt/Ethernet3%01/x"s, Orv::OrvType::type("Orv::Dir")); },
       R"("Ethernet3\x01" is not a directory in reference "/pt/Ethernet3%01/x")"},
      {"the reference text itself",
       [] {
         // The string is named because both iterators must point into the same live text during
         // the call.
         std::string t = "/\x1b"s;
         std::string::const_iterator it = t.cbegin();
         Orv::sequenceToValueOfPtr(it, t.cend(), nullptr);
       },
       R"(empty name in reference "/\x1B")"},
      {"a trace setting", [] { Orv::traceConfigure("Facility\x1b[2J"); },
       R"(bad trace setting 'Facility\x1B[2J' (expected FACILITY=LEVELS))"},
      {"a trace level", [] { Orv::traceConfigure("Facility=1\x07"); },
       R"(bad trace level '1\x07' (expected N or N-M, 0 to 31))"},
  };
  for (const Case& c : cases) {
    try {
      c.refused();
      // Reached only if the call returned normally. The failure is non-fatal, so the remaining
      // cases and the removal of the root still run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Orv::Exception& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
  }
  // The registration outlives the local pointer, so the root is removed by name to keep it from
  // later tests.
  Orv::rootDirDel("pt");
}

}  // namespace
