// The server's clients as processes: korvo-slice publishing a card and
// writing its counters, korvo-show reading the view and the counters (those
// from shared memory, while they change), korvo-request holding requests
// until it ends; and what a reader refuses of a view reply and prints of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "tools/server/Client.h"
#include "tools/server/ServerProcess.h"
#include "tools/server/View.h"

namespace {

using namespace KorvoServer;
using KorvoServerTest::ClientProcess;
using KorvoServerTest::Clock;
using KorvoServerTest::run;
using KorvoServerTest::ServerProcess;

// A final newline adds no empty last line, and empty text gives an empty vector, so expected lists
// hold just the visible lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Each test gets its own fixture and so its own server. The clients are locals of the test body,
// destroyed before server_, so they never outlive the server they talk to. A server that isn't
// ready fails SetUp, and the test body is skipped.
class Clients : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.log(); }
  std::vector<std::string> sock(std::vector<std::string> args) {
    args.insert(args.begin(), {"--socket", server_.socket()});
    return args;
  }
  // Returns after waiting for the welcome, so a test can use the card at once. The check is an
  // EXPECT because ASSERT macros can't be used in a function that returns a value.
  std::unique_ptr<ClientProcess> slice(const std::string& name, int ports, int counters) {
    auto p = std::make_unique<ClientProcess>(
        KORVO_SLICE_EXE, sock({"--slice", name, "--ports", std::to_string(ports), "--counters",
                               std::to_string(counters)}));
    EXPECT_TRUE(p->said("welcome, slice publisher " + name)) << p->output();
    return p;
  }
  // Connects anew for each call, as a reader, so no call depends on what an earlier one was sent.
  std::vector<ViewRow> view() {
    Client c(server_.socket());
    c.hello({Role::reader, "test"});
    return c.view();
  }
  // Waits (bounded) until pred holds of the view; returns the last view.
  template <class Pred>
  std::vector<ViewRow> viewUntil(Pred pred) {
    // Polls every 10 ms for up to 5 seconds. On a timeout it still returns the last view instead
    // of failing, so callers must check the condition again on the result.
    const auto until = Clock::now() + std::chrono::seconds(5);
    std::vector<ViewRow> v = view();
    while (!pred(v) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      v = view();
    }
    return v;
  }
  ServerProcess server_;
};

// Rows without a link don't count: a config held by an agent keeps its row after the slice has
// left, and that row must not pass for a present card.
bool anyOfSlice(const std::vector<ViewRow>& v, const std::string& slice) {
  return std::any_of(v.begin(), v.end(),
                     [&](const ViewRow& r) { return r.slice == slice && r.link != Link::none; });
}

bool heldBy(const std::vector<ViewRow>& v, const std::string& intf, const std::string& who) {
  return std::any_of(v.begin(), v.end(), [&](const ViewRow& r) {
    return r.intf == intf &&
           std::find(r.requestors.begin(), r.requestors.end(), who) != r.requestors.end();
  });
}

// The value korvo-show --counters --json printed for one block (-1: none).
long long shownValue(const std::string& out, const std::string& block) {
  // Relies on the value following the block name directly in the JSON. The closing quote in the
  // key stops a block from matching a longer name that starts the same way.
  const std::string key = "\"block\":\"" + block + "\",\"value\":";
  const auto at = out.find(key);
  if (at == std::string::npos) return -1;
  return std::stoll(out.substr(at + key.size()));
}

// Values a writer sends: both 32-bit halves equal, so that a value made of
// two writes shows.
constexpr std::uint64_t kStep = (std::uint64_t(1) << 32) + 1;

TEST_F(Clients, CountersWrittenInOneProcessReadInAnother) {
  auto card = slice("Linecard3", 2, 2);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  constexpr int kWrites = 3000;
  // 3000 * (2^32 + 1) = 12884901891000, well inside a signed 64-bit number, so the comparison with
  // shownValue() loses nothing.
  constexpr auto kFinal = static_cast<long long>(kWrites * kStep);
  std::thread writer([&] {
    for (int k = 1; k <= kWrites; ++k) {
      // For k = 2 this sends 8589934594, whose upper and lower halves are both 2.
      card->send("counter 1 inOctets " + std::to_string(k * kStep));
      if (k % 100 != 0) continue;
      // Paced by the readers (a loaded machine may run them slowly), so that
      // reads fall while the values change.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      // Checked after every 100 writes: at k = 300 one read must have finished, at k = 3000 ten.
      // Each wait ends after a second, so slow readers delay the writer but can't block it for
      // good.
      while (reads < k / 300 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
  });
  std::vector<std::uint64_t> seen;
  // Until the card has written the last value, which it does some time after
  // the writer handed it over.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // done alone isn't enough, since the card may still be working through its input; the last value
  // read must be the final one. seen.empty() comes before back(), which needs an element.
  while (!done || seen.empty() || static_cast<long long>(seen.back()) != kFinal) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the last value never showed";
    const auto [status, out] = run(KORVO_SHOW_EXE, sock({"--counters", "--json"}));
    ASSERT_EQ(status, 0) << out;
    const long long v = shownValue(out, "Ethernet3/1-inOctets");
    // -1 means the block was not in the output at all, which is different from a counter that
    // still reads 0.
    ASSERT_GE(v, 0) << out;
    seen.push_back(static_cast<std::uint64_t>(v));
    ++reads;
    // Nothing writes this block, so any other value would mean that a write landed in the wrong
    // counter.
    EXPECT_EQ(shownValue(out, "Ethernet3/2-outOctets"), 0) << out;
  }
  // The writer uses card and the local atomics by reference, so it has to end before they go.
  writer.join();
  ASSERT_TRUE(card->said("Ethernet3/1-inOctets = " + std::to_string(kWrites * kStep)));
  const auto [status, out] = run(KORVO_SHOW_EXE, sock({"--counters", "--json"}));
  EXPECT_EQ(shownValue(out, "Ethernet3/1-inOctets"), static_cast<long long>(kWrites * kStep));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // A value put together from two writes, say the upper half of write 7 and the lower half of
    // write 8, has unequal halves.
    EXPECT_EQ(seen[i] >> 32, seen[i] & 0xffffffffu) << "torn: " << seen[i];
    if (i) {
      // The writer only counts up, so a later read may repeat a value but not go back.
      EXPECT_GE(seen[i], seen[i - 1]) << "a value fell";
    }
  }
  // Without this the test could pass on reads that all fell before the first write or after the
  // last one, where tearing can't show.
  EXPECT_GT(std::set<std::uint64_t>(seen.begin(), seen.end()).size(), 1u)
      << "never read while the values changed";
}

TEST_F(Clients, SliceCommandsAndItsDepartures) {
  // One counter per port means inOctets only, which is why outOctets is refused below.
  auto card = slice("Linecard3", 2, 1);
  card->send("link up 2");
  EXPECT_TRUE(card->said("Ethernet3/2 link up"));
  // Refused locally: no such port, no such counter; the slice stays.
  card->send("link up 3");
  card->send("counter 1 outOctets 5");
  card->send("counter 2 inOctets 99999999999999999999");
  card->send("bogus");
  // The bad command goes last. Once its answer shows, the answers to the three lines before it are
  // expected in the output too, so those are looked up without waiting.
  EXPECT_TRUE(card->said("unknown command 'bogus'"));
  EXPECT_NE(card->output().find("not a counter value: 99999999999999999999"), std::string::npos)
      << card->output();
  EXPECT_NE(card->output().find("no port 3"), std::string::npos);
  EXPECT_NE(card->output().find("no counter block Ethernet3/1-outOctets"), std::string::npos);
  auto v = view();
  ASSERT_EQ(v.size(), 2u);
  // Rows come in interface order, so v[1] is Ethernet3/2.
  EXPECT_EQ(v[1].link, Link::up);

  // A number past 64 bits is a bad command line, not a crash.
  const auto [status, out] =
      run(KORVO_SLICE_EXE, sock({"--slice", "Linecard4", "--ports", "99999999999999999999"}));
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("bad argument --ports"), std::string::npos) << out;

  card->send("leave");
  // The server learns of the departure some time after the command is sent, so the view is polled
  // instead of read once.
  v = viewUntil([](const auto& v) { return !anyOfSlice(v, "Linecard3"); });
  EXPECT_FALSE(anyOfSlice(v, "Linecard3"));
  card->send("come back");
  EXPECT_TRUE(card->said("welcome, slice publisher Linecard3", std::chrono::seconds(5)));
  v = viewUntil([](const auto& v) { return anyOfSlice(v, "Linecard3"); });
  ASSERT_EQ(v.size(), 2u);
  // Port 2 was up before the card left; its link state must not survive the departure.
  EXPECT_EQ(v[1].link, Link::down) << "a card arrives anew";

  // Killed, its slice departs all the same.
  EXPECT_EQ(card->stop(SIGKILL), 128 + SIGKILL);
  v = viewUntil([](const auto& v) { return !anyOfSlice(v, "Linecard3"); });
  EXPECT_FALSE(anyOfSlice(v, "Linecard3"));
  EXPECT_NE(server_.log().find("slice Linecard3 departs"), std::string::npos);
}

TEST_F(Clients, RequestsVanishWithTheirAgent) {
  auto card = slice("Linecard3", 2, 0);
  // Three ways to end: killed with no chance to clean up, asked to stop, and its input closed. The
  // requests must go in each case, but only the kill gives a nonzero status.
  for (const int sig : {SIGKILL, SIGTERM, 0}) {
    ClientProcess agent(KORVO_REQUEST_EXE, sock({"--requestor", "Cli", "Ethernet3/1"}));
    ASSERT_TRUE(agent.said("holding the requests")) << agent.output();
    EXPECT_TRUE(heldBy(view(), "Ethernet3/1", "Cli"));
    // 0: the end of its input.
    const int status = sig ? agent.stop(sig) : (agent.closeInput(), agent.wait());
    EXPECT_EQ(status, sig == SIGKILL ? 128 + SIGKILL : 0) << agent.output();
    const auto v = viewUntil([](const auto& v) { return !heldBy(v, "Ethernet3/1", "Cli"); });
    EXPECT_FALSE(heldBy(v, "Ethernet3/1", "Cli")) << "signal " << sig;
  }
  // Korvo is listed as a requestor in the views, so an agent under that name could not be told
  // from the database.
  const auto [status, out] = run(KORVO_REQUEST_EXE, sock({"--requestor", "Korvo", "Ethernet3/1"}));
  EXPECT_EQ(status, 2);
  EXPECT_NE(out.find("the requestor name Korvo is the database's own"), std::string::npos) << out;
}

TEST_F(Clients, ShowPrintsTheTableAndJson) {
  auto three = slice("Linecard3", 2, 0);
  auto four = slice("Linecard4", 1, 0);
  three->send("link up 2");
  ASSERT_TRUE(three->said("Ethernet3/2 link up"));
  // A client inside the test, not a process: its connection stays open to the end of the test, so
  // Cli's request is still held when Linecard4 goes.
  Client agent(server_.socket());
  ASSERT_EQ(agent.hello({Role::requestAgent, "Cli"}).code, ReplyCode::accepted);
  ASSERT_EQ(agent.request({"Ethernet4/1", RequestAction::yes}).code, ReplyCode::accepted);
  auto [status, out] = run(KORVO_SHOW_EXE, sock({}));
  EXPECT_EQ(status, 0);
  // The header and column widths are part of what is checked. A speed of 0 prints as "auto" here,
  // while the JSON below keeps the number.
  EXPECT_EQ(linesOf(out), (std::vector<std::string>{
                              "INTERFACE       SLICE        LINK  SPEED   ADMIN     REQUESTORS",
                              "Ethernet3/1     Linecard3    down  auto    enabled   Korvo",
                              "Ethernet3/2     Linecard3    up    auto    enabled   Korvo",
                              "Ethernet4/1     Linecard4    down  auto    enabled   Cli,Korvo",
                          }))
      << out;
  std::tie(status, out) = run(KORVO_SHOW_EXE, sock({"--json"}));
  EXPECT_EQ(status, 0);
  // Adjacent raw strings join, so each pair is one output line: one JSON object per interface, not
  // one array around them all.
  EXPECT_EQ(linesOf(out),
            (std::vector<std::string>{
                R"({"interface":"Ethernet3/1","slice":"Linecard3","link":"down","speed":0,)"
                R"("admin":"enabled","requestors":["Korvo"],"requestorCount":1})",
                R"({"interface":"Ethernet3/2","slice":"Linecard3","link":"up","speed":0,)"
                R"("admin":"enabled","requestors":["Korvo"],"requestorCount":1})",
                R"({"interface":"Ethernet4/1","slice":"Linecard4","link":"down","speed":0,)"
                R"("admin":"enabled","requestors":["Cli","Korvo"],"requestorCount":2})",
            }))
      << out;
  // The config that Cli holds stays when its slice departs; its status goes.
  four.reset();
  std::tie(status, out) = run(KORVO_SHOW_EXE, sock({}));
  // The link becomes "-" and Korvo drops out of the requestors along with the status; only Cli
  // still keeps the row.
  EXPECT_NE(out.find("Ethernet4/1     Linecard4    -     auto    enabled   Cli\n"),
            std::string::npos)
      << out;
}

TEST_F(Clients, ShowWatchPrintsEachChange) {
  auto card = slice("Linecard3", 2, 0);
  ClientProcess watch(KORVO_SHOW_EXE, sock({"--watch", "--interval", "20"}));
  // Ethernet3/2 is the last row of the first view, so waiting for it makes sure that the link
  // changes only after the whole view was printed.
  ASSERT_TRUE(watch.said("Ethernet3/2     Linecard3    down")) << watch.output();
  card->send("link up 2");
  EXPECT_TRUE(watch.said("Ethernet3/2     Linecard3    up")) << watch.output();
  card.reset();
  EXPECT_TRUE(watch.said("gone Ethernet3/1")) << watch.output();
  const auto lines = linesOf(watch.output());
  // The whole view once, then only what changed.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("Ethernet3/1 ", 0) == 0; }),
            1)
      << watch.output();
}

// A view reply as a hostile server could write it: a frame of items.
std::vector<std::uint8_t> viewFrame(const std::function<void(Log::Out&)>& rows,
                                    std::uint32_t more = 0) {
  // The more flag goes ahead of the rows, and msgEnd() must come before pending() so that the
  // message is complete when its bytes are taken.
  Orv::Ptr<Log::Out> out = new Log::Out;
  out->msgBegin({Log::kRuntimeEntityId, kViewReplyAttrId, Log::flagData, 0, 0, 0});
  out->word32(more);
  rows(*out);
  out->msgEnd();
  const auto p = out->pending();
  // Leaves out the first four pending bytes: frameIs() is given the frame without them.
  return {p.begin() + 4, p.end()};
}

// The defaults make a valid row, so a case states just the field it spoils. As the tests below use
// the codes, link 2 means no status and admin 2 no config.
void row(Log::Out& o, const std::string& intf, const std::string& slice = "Linecard3",
         std::uint32_t link = 1, std::uint32_t admin = 1, std::vector<std::string> who = {},
         std::uint32_t count = 0) {
  o.string(intf);
  o.string(slice);
  o.word32(link);
  o.word32(0);
  o.word32(admin);
  // A count of 0 stands for the real number of names. Another value makes the count disagree with
  // the names, as in a list cut short, or in a false one.
  o.word32(count ? count : static_cast<std::uint32_t>(who.size()));
  for (const auto& w : who) o.string(w);
}

// The header has to be read first, as readViewReply() starts at the items after it. after is the
// interface that the page was asked to follow; the empty default sets no such limit.
ViewPage readFrame(const std::vector<std::uint8_t>& frame, const std::string& after = "") {
  Log::In in;
  in.frameIs(frame);
  in.header();
  return readViewReply(in, after);
}

TEST(ViewReply, GoodRowsRead) {
  const ViewPage p = readFrame(viewFrame(
      [](Log::Out& o) {
        // Status without config here, config without status in the next row: either one alone is
        // enough for a row.
        row(o, "Ethernet3/1", "Linecard3", 0, 2);
        row(o, "Ethernet3/2", "Linecard3", 2, 0, {"Cli", "Korvo"});
        std::vector<std::string> who;
        for (std::size_t i = 0; i < kMaxViewRequestors; ++i) who.push_back("A" + std::to_string(i));
        // 32 names, A0 to A31, out of a count of 40: a reader accepts a count above the names when
        // the list is full. Ethernet3/10 after Ethernet3/2 also shows that ports are ordered as
        // numbers, not as text.
        row(o, "Ethernet3/10", "Linecard3", 1, 1, who, 40);
      },
      1));
  EXPECT_TRUE(p.more);
  ASSERT_EQ(p.rows.size(), 3u);
  EXPECT_EQ(p.rows[1].requestors, (std::vector<std::string>{"Cli", "Korvo"}));
  EXPECT_EQ(p.rows[2].requestorCount, 40u);
  const std::string line = viewLine(p.rows[2], false);
  EXPECT_EQ(line.substr(0, 58), "Ethernet3/10    Linecard3    up    auto    enabled   A0,A1");
  // 40 counted less the 32 listed leaves the 8 that the line mentions.
  EXPECT_EQ(line.substr(line.size() - 12), ",A31,+8 more") << line;
}

TEST(ViewReply, HostileRowsRefused) {
  // Each frame spoils one thing, and text is a piece of the error that names it, so a frame
  // refused for some other reason fails its case.
  const struct {
    const char* what;
    std::vector<std::uint8_t> frame;
    const char* after;
    const char* text;
  } cases[] = {
      {"a bad interface", viewFrame([](Log::Out& o) { row(o, "Ethernet"); }), "",
       "interface id 'Ethernet'"},
      {"an empty interface", viewFrame([](Log::Out& o) { row(o, ""); }), "",
       "an interface id of 0 bytes"},
      // Quoted so that the error, printed, cannot drive a terminal.
      {"an interface with an escape", viewFrame([](Log::Out& o) { row(o, "Ethernet3/\x1b[2J"); }),
       "", "interface id 'Ethernet3/\\x1B[2J'"},
      {"an interface with a leading zero", viewFrame([](Log::Out& o) { row(o, "Ethernet3/01"); }),
       "", "leading zero"},
      {"out of order", viewFrame([](Log::Out& o) {
         row(o, "Ethernet3/2");
         row(o, "Ethernet3/1");
       }),
       "", "Ethernet3/1 out of interface order"},
      {"twice", viewFrame([](Log::Out& o) {
         // Equal neighbours are refused as well: the order has to rise strictly, which also rules
         // out duplicates.
         row(o, "Ethernet3/2");
         row(o, "Ethernet3/2");
       }),
       "", "out of interface order"},
      {"not after the page asked for", viewFrame([](Log::Out& o) { row(o, "Ethernet3/2"); }),
       "Ethernet3/5", "out of interface order"},
      {"a slice with a newline",
       viewFrame([](Log::Out& o) { row(o, "Ethernet3/1", "Linecard3\nx"); }), "", "byte 10"},
      {"a link code", viewFrame([](Log::Out& o) { row(o, "Ethernet3/1", "Linecard3", 3); }), "",
       "with link 3"},
      {"an admin code", viewFrame([](Log::Out& o) { row(o, "Ethernet3/1", "Linecard3", 1, 7); }),
       "", "with admin 7"},
      {"neither status nor config",
       viewFrame([](Log::Out& o) { row(o, "Ethernet3/1", "Linecard3", 2, 2); }), "",
       "neither status nor config"},
      {"requestors without a config",
       viewFrame([](Log::Out& o) { row(o, "Ethernet3/1", "Linecard3", 1, 2, {"Cli"}); }), "",
       "requestors and no config"},
      {"a requestor with an escape",
       viewFrame([](Log::Out& o) { row(o, "Ethernet3/1", "Linecard3", 1, 1, {"\x1b[2J"}); }), "",
       "byte 27"},
      {"fewer requestor names than counted",
       viewFrame([](Log::Out& o) { row(o, "Ethernet3/1", "Linecard3", 1, 1, {"Cli"}, 2); }), "",
       "where 18 was expected"},
      {"a more flag", viewFrame([](Log::Out&) {}, 2), "", "with more 2"},
      {"too many rows", viewFrame([](Log::Out& o) {
         // The names must be good and rising, or the order check would refuse the frame first: i =
         // 1 gives Ethernet3/2, 999 gives Ethernet3/1000, 1000 gives Ethernet4/1, and the last,
         // 1025, gives Ethernet4/26.
         for (std::size_t i = 1; i <= kMaxViewRows + 1; ++i)
           row(o, "Ethernet" + std::to_string(3 + i / 1000) + "/" + std::to_string(1 + i % 1000));
       }),
       "", "more than 1024 rows"},
      {"bytes after the rows", viewFrame([](Log::Out& o) {
         // A complete row and then a lone word: leftover data is refused, not ignored.
         row(o, "Ethernet3/1");
         o.word32(1);
       }),
       "", "where 3 was expected"},
  };
  for (const auto& c : cases) {
    try {
      // Reaching the line after this one means that nothing was thrown, so the frame was accepted
      // and the case fails.
      readFrame(c.frame, c.after);
      ADD_FAILURE() << c.what << ": read";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos)
          << c.what << ": " << e.what();
    }
  }
}

// The clients print a reply's text as it is: control bytes come quoted.
TEST(ServerReply, TextCannotDriveATerminal) {
  Orv::Ptr<Log::Out> out = new Log::Out;
  // The explicit length of 13 is needed: built from the literal alone, the string would end at its
  // NUL and lose the final x.
  writeReply(*out, {ReplyCode::closing, std::string("closes\x1b[2J\x07\0x", 13)});
  const auto p = out->pending();
  Log::In in;
  in.frameIs(std::vector<std::uint8_t>(p.begin() + 4, p.end()));
  in.header();
  EXPECT_EQ(readReply(in).text, "closes\\x1B[2J\\x07\\x00x");
}

TEST(ViewPrint, JsonTextsEscapedAndChangesListed) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\n\x1b\x7f\xc3\xa9", R"("\u000a\u001b\u007f\u00c3\u00a9")"},
  };
  // Bytes are escaped one by one, so the two UTF-8 bytes c3 a9 become two escapes, not one
  // character, and control bytes, 7f and bytes above it leave as plain ASCII.
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.in), c.out);
  // One key for each outcome: a is gone, b has a new line, c is the same and must not be listed, d
  // is new.
  const Lines before{{"a", "a 1"}, {"b", "b 1"}, {"c", "c 1"}};
  const Lines now{{"b", "b 2"}, {"c", "c 1"}, {"d", "d 1"}};
  EXPECT_EQ(changedLines(before, now, false), (std::vector<std::string>{"gone a", "b 2", "d 1"}));
  // JSON mode changes only the form of the "gone" entry; the other lines are passed on as they
  // were given.
  EXPECT_EQ(changedLines(before, now, true),
            (std::vector<std::string>{R"({"gone":"a"})", "b 2", "d 1"}));
  EXPECT_TRUE(changedLines(now, now, false).empty());
}

}  // namespace
