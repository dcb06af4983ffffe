// Test helpers shared by the attribute-log tests of the runtime and of the
// copy module: stepping two connections until they settle, and expecting a
// refusal whose text holds a given part.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Orv/Exception.h"
#include "Orv/NboAttrLog.h"

namespace attrlogsupport {

// Steps both ends until neither moves.
inline void pump(Orv::NboAttrLog::Connection& a, Orv::NboAttrLog::Connection& b) {
  for (int i = 0; i < 10000; ++i)
    if (!a.step() && !b.step()) return;
  FAIL() << "the connections never settled";
}

// read must raise an E whose text holds text.
template <class E = Orv::Exception, class F>
void expectRefused(F&& read, const std::string& text) {
  try {
    read();
    ADD_FAILURE() << "nothing refused; expected: " << text;
  } catch (const E& e) {
    EXPECT_NE(std::string(e.what()).find(text), std::string::npos) << e.what();
  }
}

// A frame a peer must refuse, and a part of the text it gives.
struct RefusedFrame {
  const char* what;
  std::function<void(Orv::NboAttrLog::Out&)> frame;
  const char* error;
};

// Each frame is refused with its text and leaves state() as it was before.
template <class R, class Cases, class State>
void expectEachRefused(R& r, const Cases& cases, const std::string& before, State&& state) {
  for (const RefusedFrame& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(r.refused(c.frame));
    EXPECT_NE(r.m.b->lastFrameError().stringValue().find(c.error), std::string::npos)
        << r.m.b->lastFrameError();
    EXPECT_EQ(state(), before);
  }
}

}  // namespace attrlogsupport
