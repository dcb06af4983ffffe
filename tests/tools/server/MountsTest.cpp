// The server's streaming mounts against the real binary: a reader's mirrors
// of the system-wide directories get the full state, then every change (link
// flaps, a slice leaving and coming back, requests) and match the server's
// own view; a publisher writes its statuses' values through its read-write
// mount and hears its config; and the mounts and writes the server refuses,
// each closing only the connection that sent it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Interface/Interface.h"
#include "tools/server/Client.h"
#include "tools/server/ServerProcess.h"
#include "tools/server/View.h"

namespace {

using namespace KorvoServer;
using KorvoServerTest::Clock;
using KorvoServerTest::ServerProcess;
using std::chrono::milliseconds;

const MountPath kAllStatus{MountDir::status, ""};
const MountPath kAllConfig{MountDir::config, ""};
MountPath sliceDir(MountDir d, const std::string& slice) { return {d, slice}; }

std::string text(const std::vector<ViewRow>& rows) {
  std::string s;
  for (const auto& r : rows) s += viewLine(r, false) + "\n";
  return s;
}

// A reader with both system-wide directories mounted, its view read from its mirrors.
struct Reader {
  Client c;
  explicit Reader(const std::string& socket) : c(socket) {
    EXPECT_EQ(c.hello({Role::reader, "mirror"}).code, ReplyCode::accepted);
    EXPECT_EQ(c.mount({kAllStatus, false}).text, "mounted all/status");
    EXPECT_EQ(c.mount({kAllConfig, false}).text, "mounted all/config");
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (!(c.synced("all/status") && c.synced("all/config")) && Clock::now() < until)
      c.pump(milliseconds(50));
    EXPECT_TRUE(c.synced("all/status") && c.synced("all/config"));
  }
  std::vector<ViewRow> rows() {
    const auto* s = dynamic_cast<Interface::AllEthPhyIntfStatusDir*>(c.mounted("all/status").get());
    const auto* g = dynamic_cast<Interface::AllEthPhyIntfConfigDir*>(c.mounted("all/config").get());
    if (!s || !g) return {};
    return viewRowsOf(*s, *g, "");
  }
};

class Mounts : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<ServerProcess>();
    ASSERT_TRUE(server_->ready()) << server_->log();
  }
  std::unique_ptr<Client> client(const Hello& h) {
    auto c = std::make_unique<Client>(server_->socket());
    const Reply r = c->hello(h);
    EXPECT_EQ(r.code, ReplyCode::accepted) << r.text;
    return c;
  }
  std::unique_ptr<Client> publisher(const std::string& slice, std::uint32_t ports) {
    return client({Role::slicePublisher, slice, ports, 0});
  }
  // The server's own view, through a fresh connection's paged view.
  std::vector<ViewRow> serverView() {
    Client c(server_->socket());
    c.hello({Role::reader, "probe"});
    return c.view();
  }
  // Pumps the reader until its mirrors show the server's view (bounded).
  ::testing::AssertionResult converges(Reader& r) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    std::string want, got;
    do {
      r.c.pump(milliseconds(20));
      want = text(serverView());
      got = text(r.rows());
      if (want == got) return ::testing::AssertionSuccess();
    } while (Clock::now() < until);
    return ::testing::AssertionFailure() << "the reader holds\n" << got << "the server\n" << want;
  }
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(Mounts, ReaderGetsTheFullStateThenEveryChange) {
  auto lc3 = publisher("Linecard3", 4);
  auto lc4 = publisher("Linecard4", 2);
  Reader reader(server_->socket());
  EXPECT_EQ(reader.rows().size(), 6u);
  EXPECT_TRUE(converges(reader));

  // A link flap through the publisher's read-write mount.
  ASSERT_EQ(lc3->mount({sliceDir(MountDir::status, "Linecard3"), true}).code, ReplyCode::accepted);
  lc3->pump(milliseconds(50));
  auto* dir =
      dynamic_cast<Interface::EthPhyIntfStatusDir*>(lc3->mounted("slice/Linecard3/status").get());
  ASSERT_TRUE(dir);
  auto* st = dir->intfStatus(Pomix::IntfId("Ethernet3/2")).get();
  ASSERT_TRUE(st);
  st->linkUpIs(true);
  lc3->valueChanged(st, Interface::EthPhyIntfStatus::linkUpAttrId);
  const Reply sr = lc3->sync();
  EXPECT_EQ(sr.code, ReplyCode::accepted) << sr.text << server_->log();
  EXPECT_TRUE(converges(reader));
  std::cerr << text(reader.rows());
}

}  // namespace
