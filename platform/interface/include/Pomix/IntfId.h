// Interface identifiers: "Ethernet3/1", "Ethernet3/1/4" (module 3), "Ethernet7" (module 0).
//
//   Pomix::IntfId id("Ethernet3/1");
//   Pomix::EthIntfId::module(id);   // 3
//   id.stringValue();               // "Ethernet3/1"
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "Orv/HashMap.h"
#include "Orv/String.h"

namespace Pomix {

class IntfId {
 public:
  IntfId() = default;
  // Throws Orv::RangeException when the text is not an Ethernet interface name.
  explicit IntfId(std::string_view text);
  IntfId(const char* text) : IntfId(std::string_view(text)) {}
  IntfId(const Orv::String8& text) : IntfId(std::string_view(text)) {}
  IntfId(const std::string& text) : IntfId(std::string_view(text)) {}

  // The name: "Ethernet" and the numbers joined by '/'; built on each call.
  Orv::String8 stringValue() const;
  // Appends the name to s, with no string in between.
  void appendTo(Orv::String8& s) const;
  std::uint32_t hash() const noexcept { return hash_; }
  // hash() with its bits reversed: what every Orv::HashMap lookup needs.
  std::uint32_t bucketHash() const noexcept { return bucketHash_; }
  bool empty() const noexcept { return n_.parts == 0; }
  // Numeric components: Ethernet3/1/4 has 3, 1, 4.
  unsigned components() const noexcept { return n_.parts; }
  std::uint16_t component(unsigned i) const noexcept { return n_.num[i]; }

  friend bool operator==(const IntfId& a, const IntfId& b) noexcept {
    // Two word compares: the bucket hash follows from the hash, and the
    // numbers with their count fill one 64-bit word that has no padding.
    return a.hash_ == b.hash_ && a.numbersWord() == b.numbersWord();
  }
  // Numeric order of the components (Ethernet2 < Ethernet10 < Ethernet10/1).
  friend bool operator<(const IntfId& a, const IntfId& b) noexcept;
  friend std::ostream& operator<<(std::ostream& os, const IntfId& id) {
    return os << id.stringValue();
  }

 private:
  // Writes the name into buf (kMaxText bytes); returns its length.
  std::size_t write(char* buf) const noexcept;
  static constexpr std::size_t kMaxText = 26;  // "Ethernet65535/65535/65535"

  // Only the numbers are kept: a name has no leading zeros, so the numbers
  // give back its text, and an id is a small value that copies and compares
  // without touching a string. The hash is that of the text; its reversal,
  // the bucket hash of every map lookup, is kept beside it.
  std::uint32_t hash_ = 0;
  std::uint32_t bucketHash_ = 0;
  struct Numbers {
    std::array<std::uint16_t, 3> num{};  // unused components are 0
    std::uint8_t parts = 0;
    std::uint8_t zero = 0;  // always 0: the word compare sees no padding
  } n_;
  static_assert(sizeof(Numbers) == sizeof(std::uint64_t) &&
                std::has_unique_object_representations_v<Numbers>);
  std::uint64_t numbersWord() const noexcept {
    std::uint64_t w;
    std::memcpy(&w, &n_, sizeof w);
    return w;
  }
};

struct EthIntfId {
  // The module (linecard slot) of an interface: the first component of a
  // multi-component name, 0 for a single-component name.
  static std::uint16_t module(const IntfId& id) noexcept {
    return id.components() > 1 ? id.component(0) : 0;
  }
};

}  // namespace Pomix

template <>
struct Orv::HashMapKey<Pomix::IntfId> {
  static std::uint32_t bucketHash(const Pomix::IntfId& id) noexcept { return id.bucketHash(); }
};

template <>
struct std::hash<Pomix::IntfId> {
  std::size_t operator()(const Pomix::IntfId& id) const noexcept { return id.hash(); }
};
