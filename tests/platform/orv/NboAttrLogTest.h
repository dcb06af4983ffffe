// What the attribute-log tests share: frames built by hand (a message body,
// its items) and the fixture that streams Holders from one end of a socket
// pair to the other, where the announced roots are collected.
//
//   class AttrLogSomething : public attrlogtest::AttrLog {};
//   auto sa = stream(top);  pump(*a, *b);  rebuilt.holder("top")->note();
//   in->frameIs(bodyWith({id, Holder::noteId}, stringItem("x")));
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "AttrLogFixture.h"
#include "support/AttrLogSupport.h"

namespace attrlogtest {

// The names every attribute-log test uses.
using attrlogsupport::expectRefused;
using attrlogsupport::pump;
using Log::Connection;
using Log::FormatException;
using Log::In;
using Log::MsgHeader;
using Log::Out;
using Orv::AttrLogEntityException;
using Orv::Dir;

// The body of the one frame an Out holds (its length prefix checked and dropped).
inline std::vector<std::uint8_t> frameBody(const Log::Out& o) {
  auto p = o.pending();
  EXPECT_GE(p.size(), 4u);
  const std::size_t len = (std::size_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  EXPECT_EQ(len + 4, p.size());
  return {p.begin() + 4, p.end()};
}

// An entity reference item.
inline std::vector<std::uint8_t> refItem(std::uint64_t v) {
  std::vector<std::uint8_t> r{Log::tokenEntityRef};
  for (int i = 7; i >= 0; --i) r.push_back(std::uint8_t(v >> (8 * i)));
  return r;
}

// A string item (at most 255 bytes here).
inline std::vector<std::uint8_t> stringItem(std::string_view t) {
  std::vector<std::uint8_t> r(5 + t.size());
  r[0] = Log::tokenString;
  r[4] = std::uint8_t(t.size());
  std::copy(t.begin(), t.end(), r.begin() + 5);
  return r;
}

// The body of a message with header h whose payload holds items between its
// begin and end tokens.
inline std::vector<std::uint8_t> bodyWith(const Log::MsgHeader& h,
                                          const std::vector<std::uint8_t>& items) {
  Ptr<Log::Out> o = new Log::Out;
  o->msgBegin(h);
  o->msgEnd();
  std::vector<std::uint8_t> body = frameBody(*o);
  body.insert(body.end() - 1, items.begin(), items.end());
  return body;
}

// The Holder the peer announced under the root's name.
struct Rebuilt {
  std::vector<Ptr<Orv::Entity>> roots;
  void attach(Log::Connection& c) {
    c.demux()->orphanHandlerIs(
        [this](const Ptr<Orv::Entity>& e, const Ptr<Orv::Entity::OrvNboAttrLogSa>&) {
          roots.push_back(e);
        });
  }
  Ptr<Holder> holder(const char* name) const {
    for (const auto& e : roots)
      if (e->name() == name) return Orv::ptrCast<Holder>(e);
    return nullptr;
  }
};

class AttrLog : public ::testing::Test {
 protected:
  void SetUp() override {
    registerHolder();
    Log::Connection::socketPair(a, b);
    rebuilt.attach(*b);
  }
  Ptr<Holder::OrvNboAttrLogSa> stream(const Ptr<Holder>& h) {
    return Log::adapterIs<Holder::OrvNboAttrLogSa>(h.get(), Log::kNotificationMask, 0, a->out(),
                                                   nullptr);
  }
  Ptr<Log::Connection> a, b;
  Rebuilt rebuilt;
};

}  // namespace attrlogtest
