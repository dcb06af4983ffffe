// Test helpers shared by the attribute-log tests of the runtime and of the
// copy module: stepping two connections until they settle, and expecting a
// refusal whose text holds a given part.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace attrlogsupport
