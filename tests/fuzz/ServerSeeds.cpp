// Writes the seed corpus of fuzz_server into the directory given, one script
// (ServerScript.h) a file: good sessions of each role, each refused form of
// hello and message, a client that stops reading, one connection more than
// the limit, and replies for the client's decoders, good and malformed.
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ServerScript.h"
#include "tools/server/Control.h"
#include "tools/server/Protocol.h"

namespace {

using namespace KorvoServer;
using ServerScript::Call;
using ServerScript::Script;

// Script::hello puts the role byte into the script as given, so plain numbers serve here, and
// seeds further down can also pass values such as 5 and 9 that have no name in this list.
constexpr std::uint8_t publisher = 1, reader = 2, agent = 3, control = 4;

// A message's bytes as a writer of the protocol puts them, length prefix included.
std::vector<std::uint8_t> bytesOf(const std::function<void(Log::Out&)>& write) {
  // The Log::Out lives only for this call. Its pending bytes are copied into the returned vector
  // before it is released, so the result stands on its own.
  Orv::Ptr<Log::Out> out = new Log::Out;
  write(*out);
  const auto p = out->pending();
  return {p.begin(), p.end()};
}

// The same without the length prefix, for a framed step.
std::vector<std::uint8_t> bodyOf(const std::function<void(Log::Out&)>& write) {
  auto b = bytesOf(write);
  // A framed step adds a length prefix itself, so the four bytes written here have to go or the
  // body would begin with a second one. The writer must put exactly one message: with two, the
  // second prefix would stay inside the body, and with fewer than four bytes the erase would run
  // past the end.
  b.erase(b.begin(), b.begin() + 4);
  return b;
}

// Joins two byte streams back to back, as they would arrive on one connection. The left side is
// taken by value, so a temporary is moved in and extended, and calls can be chained.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a,
                                    const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

ViewRow row(const std::string& intf, const std::string& slice, Link l, Admin a,
            std::vector<std::string> who = {}) {
  ViewRow r;
  r.intf = intf;
  r.slice = slice;
  r.link = l;
  r.admin = a;
  // Speed follows the admin state alone: a row with Admin::none gets 0 even when its link is up,
  // as the Ethernet3/2 row below does.
  r.speed = a == Admin::none ? 0 : 100000;
  // The count is read before the list is moved out on the next line; afterwards who no longer has
  // a dependable size.
  r.requestorCount = static_cast<std::uint32_t>(who.size());
  r.requestors = std::move(who);
  return r;
}

// One view reply with its length prefix. Pages joined with operator+ form the stream of a whole
// view, where more is true on each page but the last.
std::vector<std::uint8_t> page(const std::vector<ViewRow>& rows, bool more) {
  return bytesOf([&](Log::Out& o) { writeViewReply(o, rows, more); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  // The directory has to exist already, since opening an ofstream creates files but no
  // directories. A second run replaces files of the same name and leaves others in place.
  const std::string dir = argv[1];
  const auto write = [&](const char* name, const Script& s) {
    // Scripts hold arbitrary byte values, so binary mode is needed: on platforms that translate
    // line ends in text mode, a byte of 10 would otherwise be written as two.
    std::ofstream f(dir + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(s.bytes().data()),
            static_cast<std::streamsize>(s.bytes().size()));
  };

  // Good sessions.
  write("publisher", Script()
                         .open(0)
                         .hello(0, publisher, "Linecard4", 4, 2)
                         .sliceStatus(0, "Ethernet4/2", 1)
                         .sliceStatus(0, "Ethernet4/2", 0)
                         .status(0)
                         .view(0, "")
                         .close(0));
  // As an example of the encoding, this hello becomes the bytes 5 0 0 2 3 6 0 0: message step,
  // connection 0, hello kind, version 2, role 3, "Cli" at index 6 of kNames, ports index 0 and
  // counters 0. The three requests differ in their action byte, 1, 0 and 2.
  write("agent", Script()
                     .open(0)
                     .hello(0, agent, "Cli")
                     .request(0, "Ethernet3/1", 1)
                     .request(0, "Ethernet3/2", 0)
                     .request(0, "Ethernet3/2", 2)
                     .status(0)
                     .close(0));
  // The reader's name is empty here, which the refused hellos below try for an agent. The first
  // view starts from the empty id, the second continues after Ethernet3/2.
  write(
      "reader",
      Script().open(0).hello(0, reader, "").view(0, "").view(0, "Ethernet3/2").status(0).close(0));
  // Connection 1 stays open while the publisher on connection 0 goes away and returns. Its request
  // for Ethernet5/48 is sent while no connection of the script publishes Linecard5, and the slice
  // then comes back with 2 ports instead of 48, so that interface lies beyond the new port count.
  write("agent-outlives-slice", Script()
                                    .open(0)
                                    .hello(0, publisher, "Linecard5", 48, 8)
                                    .open(1)
                                    .hello(1, agent, "Cli")
                                    .request(1, "Ethernet5/1", 1)
                                    .close(0)
                                    .request(1, "Ethernet5/48", 1)
                                    .status(1)
                                    .open(0)
                                    .hello(0, publisher, "Linecard5", 2, 1)
                                    .view(1, "")
                                    .close(1)
                                    .close(0));
  // These slices are named by a bare number, and their interfaces take that number: slice 1 has
  // Ethernet1/1 and slice 2 has Ethernet2/3. The view then asks for what follows Ethernet1/1.
  write("supervisors", Script()
                           .open(0)
                           .hello(0, publisher, "1", 4, 1)
                           .open(1)
                           .hello(1, publisher, "2", 4, 0)
                           .open(2)
                           .hello(2, agent, "Other")
                           .request(2, "Ethernet1/1", 1)
                           .request(2, "Ethernet2/3", 1)
                           .view(2, "Ethernet1/1"));

  // Mounts: a reader's of the system-wide directories, a publisher's of its
  // slice, an agent's of a slice's config, and the ones each may not make.
  write("mounts", Script()
                      .open(0)
                      .hello(0, reader, "")
                      .mount(0, "all/status", 0)
                      .mount(0, "all/config", 0)
                      .sync(0)
                      .open(1)
                      .hello(1, publisher, "Linecard4", 4, 1)
                      .mount(1, "slice/Linecard4/status", 1)
                      .mount(1, "slice/Linecard4/config", 0)
                      .sliceStatus(1, "Ethernet4/2", 1)
                      .sync(1)
                      .open(2)
                      .hello(2, agent, "Cli")
                      .mount(2, "slice/Linecard4/config", 1)
                      .mount(2, "slice/Linecard9/config", 1)
                      .sync(2)
                      .close(1)
                      .sync(0));
  // The cases are spread over several connections, so that a refusal which ends one of them cannot
  // keep the others from being tried. Connection 3 mounts without any hello, and the last mount
  // pairs the empty path with mode 7, where the other seeds use 0 and 1.
  write("mount-refusals", Script()
                              .open(0)
                              .hello(0, reader, "")
                              .mount(0, "all/status", 1)
                              .open(1)
                              .hello(1, publisher, "Linecard4", 2)
                              .mount(1, "slice/Linecard3/status", 1)
                              .open(2)
                              .hello(2, agent, "Cli")
                              .mount(2, "all/config", 1)
                              .open(3)
                              .mount(3, "all/status", 0)
                              .open(4)
                              .hello(4, reader, "")
                              .mount(4, "slice//status", 0)
                              .mount(4, "", 7));

  // Refused hellos.
  write("hello-korvo", Script().open(0).hello(0, agent, "Korvo"));
  // Neither this script nor the next takes the name on another connection first, so both count on
  // the server having a holder for it already. The second-publisher seed sets up its own clash
  // instead.
  write("hello-held-requestor", Script().open(0).hello(0, agent, "Witness"));
  write("hello-held-slice", Script().open(0).hello(0, publisher, "Linecard3", 4));
  write("hello-second-publisher", Script()
                                      .open(0)
                                      .hello(0, publisher, "Linecard4", 2)
                                      .open(1)
                                      .hello(1, publisher, "Linecard4", 2));
  write("hello-empty-requestor", Script().open(0).hello(0, agent, ""));
  write("hello-bad-slice", Script().open(0).hello(0, publisher, "Linecard1000"));
  write("hello-padded-slice", Script().open(0).hello(0, publisher, "Linecard03"));
  write("hello-bad-reader", Script().open(0).hello(0, reader, "a b"));
  write("hello-unknown-role", Script().open(0).hello(0, 9, "Cli"));
  // Version is the last parameter of hello, so the default ports and counters are spelled out to
  // reach it. The other hello steps send version 2.
  write("hello-version", Script().open(0).hello(0, reader, "", 0, 0, 1));
  // A hello carries an index into kPorts, not the port count itself, and portIndex gives 0 for a
  // count the table lacks. A new count such as 3 must be added to kPorts first, or the seed would
  // quietly ask for 0 ports.
  write("hello-ports", Script().open(0).hello(0, publisher, "Linecard4", 1025));
  write("hello-counters", Script().open(0).hello(0, publisher, "Linecard4", 4, 9));
  write("hello-reader-ports", Script().open(0).hello(0, reader, "", 4));
  write("hello-second", Script().open(0).hello(0, reader, "").hello(0, reader, ""));
  write("hello-bytes-after",
        Script().open(0).framed(
            0, bodyOf([](Log::Out& o) {
              // Built by hand because a hello step has no room for surplus bytes. After version 2,
              // role 2 and the empty name come three zero words, one more than the ports and
              // counters that the next seed ends with.
              o.msgBegin({Log::kRuntimeEntityId, kHelloAttrId, Log::flagData, 0, 0, 0});
              for (std::uint32_t w : {2u, 2u}) o.word32(w);
              o.string("");
              for (std::uint32_t w : {0u, 0u, 0u}) o.word32(w);
              o.msgEnd();
            })));
  write("hello-header-words",
        Script().open(0).framed(
            0, bodyOf([](Log::Out& o) {
              // The fields are those of a complete reader hello; only the header differs, with a 5
              // in a word that is zero in the seed above.
              o.msgBegin({Log::kRuntimeEntityId, kHelloAttrId, Log::flagData, 5, 0, 0});
              for (std::uint32_t w : {2u, 2u}) o.word32(w);
              o.string("");
              for (std::uint32_t w : {0u, 0u}) o.word32(w);
              o.msgEnd();
            })));

  // Refused messages.
  write("first-not-hello", Script().open(0).request(0, "Ethernet3/1", 1));
  write("reader-requests", Script().open(0).hello(0, reader, "").request(0, "Ethernet3/1", 1));
  // Ethernet4/1 is the publisher's own single port, so the interface is in order and only the role
  // is wrong for a request.
  write("publisher-requests",
        Script().open(0).hello(0, publisher, "Linecard4", 1).request(0, "Ethernet4/1", 1));
  write("agent-link", Script().open(0).hello(0, agent, "Cli").sliceStatus(0, "Ethernet3/1", 1));
  write("other-slice-link",
        Script().open(0).hello(0, publisher, "Linecard4", 2).sliceStatus(0, "Ethernet3/1", 1));
  // With 2 ports, Ethernet4/4 lies outside the slice. Ethernet4/1 lies inside it, but comes with
  // the link value 5.
  write("missing-port-link", Script()
                                 .open(0)
                                 .hello(0, publisher, "Linecard4", 2)
                                 .sliceStatus(0, "Ethernet4/4", 1)
                                 .sliceStatus(0, "Ethernet4/1", 5));
  // The last request names an interface that the agent seed also uses, so only its action 7 is out
  // of line. The run of 65 letters must match its kIntfs entry exactly: indexOf would turn any
  // other length into index 0, the empty id.
  write("request-refusals", Script()
                                .open(0)
                                .hello(0, agent, "Cli")
                                .request(0, "Ethernet4/1", 1)
                                .request(0, "Ethernet3/9", 2)
                                .request(0, "Ethernet", 1)
                                .request(0, "Management1", 1)
                                .request(0, std::string(65, 'E'), 1)
                                .request(0, "Ethernet3/1", 7));
  write("request-control-bytes", Script()
                                     .open(0)
                                     .hello(0, agent, "Cli")
                                     .framed(0, bodyOf([](Log::Out& o) {
                                               // The id is in no table, so the request is written
                                               // out and sent as a framed step. The \x1b escape
                                               // ends at the bracket because that is no hex digit;
                                               // a hex digit in its place would be taken into the
                                               // escape.
                                               writeRequest(o, {"E\x1b[2J\n", RequestAction::yes});
                                             })));
  write("view-after-bad-id", Script().open(0).hello(0, reader, "").view(0, "Ethernet04/1"));
  write("server-message",
        Script().open(0).hello(0, reader, "").framed(0, bodyOf([](Log::Out& o) {
                                                       writeReply(o, {ReplyCode::accepted, "hi"});
                                                     })));
  write("log-frame",
        Script().open(0).hello(0, reader, "").framed(0, bodyOf([](Log::Out& o) {
                                                       o.emptyMsg({7, 0x202, 1, 0, 0, 0});
                                                     })));
  // A raw step is needed because a framed one would put a correct length in front. Here the first
  // four bytes are the prefix, all ones, with three bytes behind it.
  write("frame-over-limit", Script().open(0).raw(0, {0xff, 0xff, 0xff, 0xff, 1, 2, 3}));
  write("truncated-frame", Script().open(0).raw(0, {0, 0, 0, 3, 0xde, 0xad, 0xbe}));
  {
    std::vector<std::uint8_t> junk(512);
    // The formula is fixed, so each run writes the same corpus. As 37 is odd, the low byte passes
    // through all 256 values before repeating, and the 512 bytes hold each value twice, starting
    // 11, 48, 85.
    for (std::size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<std::uint8_t>(i * 37 + 11);
    write("garbage-after-hello", Script().open(0).hello(0, reader, "").raw(0, junk));
  }
  write("split-frames",
        Script()
            .open(0)
            .raw(0,
                 [] {
                   auto b = bytesOf([](Log::Out& o) { writeHello(o, {Role::reader, "r"}); });
                   // The cut falls after the four prefix bytes and five bytes of the body, so the
                   // hello is incomplete when the first step ends.
                   return std::vector<std::uint8_t>(b.begin(), b.begin() + 9);
                 }())
            .raw(0, [] {
              auto b = bytesOf([](Log::Out& o) {
                         writeHello(o, {Role::reader, "r"});
                       }) +
                       bytesOf([](Log::Out& o) { writeStatusRequest(o); });
              // This must skip as many bytes as the first step sent, and both lambdas must write
              // the same hello; otherwise the two pieces would not join into whole frames. The
              // status request follows in the same step, so one send finishes a frame and brings
              // another.
              return std::vector<std::uint8_t>(b.begin() + 9, b.end());
            }()));

  // A control client: the audit, and standby on for the rest of the input.
  write("control", Script()
                       .open(0)
                       .hello(0, control, "Cli")
                       .framed(0, bodyOf([](Log::Out& o) { writeAuditControl(o); }))
                       .framed(0, bodyOf([](Log::Out& o) { writeStandbyControl(o, true); }))
                       .open(1)
                       .hello(1, publisher, "Linecard4", 2)
                       .view(1, "")
                       .close(1)
                       .framed(0, bodyOf([](Log::Out& o) { writeAuditControl(o); })));
  // The same standby message as in the control seed, sent by a reader, so that only the role
  // differs.
  write("control-by-another-role",
        Script().open(0).hello(0, reader, "").framed(0, bodyOf([](Log::Out& o) {
                                                       writeStandbyControl(o, true);
                                                     })));

  // A session client: the config slice directory streams to it from its hello.
  write("session", Script().open(0).hello(0, 5, "Cli").sync(0).status(0).view(0, "").close(0));

  // A client that stops reading, and one connection over the limit.
  {
    const auto asks = bytesOf([](Log::Out& o) {
      for (int i = 0; i < 2000; ++i) writeStatusRequest(o);
    });
    Script s;
    s.open(0).hello(0, reader, "deaf").deaf(0);
    // The requests come after the deaf step, so their replies meet a client that is no longer
    // reading. A second deaf step would make it read again. Each raw step carries a 2-byte length,
    // so Script keeps at most 65535 bytes of asks and would cut a longer run, possibly inside a
    // frame.
    for (int i = 0; i < 3; ++i) s.raw(0, asks);
    write("stops-reading", s);
  }
  {
    Script s;
    // Opens connections 0 to 5. kConns has to stay above the server's limit for the last of them
    // to be the one too many. Closing and reopening connection 1 afterwards tries a place that has
    // become free.
    for (std::uint8_t c = 0; c < ServerScript::kConns; ++c) s.open(c);
    s.hello(0, reader, "").status(0).close(1).open(1).hello(1, reader, "");
    write("many-connections", s);
  }

  // The client's decoders: good replies, then malformed ones.
  const auto reply = [](ReplyCode c, const std::string& t) {
    return bytesOf([&](Log::Out& o) { writeReply(o, {c, t}); });
  };
  // The rows stand in ascending interface order, and the view seeds rely on it: the unordered one
  // gets its fault by sending rows[1] before rows[0]. Keep the order when adding rows.
  const std::vector<ViewRow> rows = {
      row("Ethernet3/1", "Linecard3", Link::down, Admin::enabled, {"Cli", "Korvo"}),
      row("Ethernet3/2", "Linecard3", Link::up, Admin::none),
      row("Ethernet4/1", "Linecard4", Link::none, Admin::disabled, {"Other"})};
  write("decode-reply", Script().decode(Call::reply, reply(ReplyCode::accepted, "welcome")));
  write("decode-status", Script().decode(Call::statusReply, bytesOf([](Log::Out& o) {
                                           writeStatusReply(o, {"slice Linecard3", "system"});
                                         })));
  // The status decoder gets a plain reply in place of a status reply, as when the server turns the
  // request down.
  write("decode-status-refused",
        Script().decode(Call::statusReply, reply(ReplyCode::closing, "no")));
  write("decode-page", Script().decode(Call::viewPage, page(rows, false)));
  // Two pages in one stream: the first holds two rows and announces more, the second holds the
  // last row and ends the view.
  write("decode-view",
        Script().decode(Call::wholeView, page({rows[0], rows[1]}, true) + page({rows[2]}, false)));
  write("decode-view-unordered",
        Script().decode(Call::wholeView, page({rows[1]}, true) + page({rows[0]}, false)));
  // The page announces more but has no row, so there is no last interface after which a next page
  // could be asked for.
  write("decode-view-empty-more", Script().decode(Call::wholeView, page({}, true)));
  write("decode-view-cut", Script().decode(Call::wholeView, [&] {
    auto b = page(rows, false);
    // Three bytes are missing from the end while the length prefix still counts them, so the
    // stream stops inside the frame.
    b.resize(b.size() - 3);
    return b;
  }()));
  // Written field by field so that the code can be a bare 3; writeReply is given a ReplyCode in
  // the other seeds.
  write("decode-bad-code",
        Script().decode(Call::reply, bytesOf([](Log::Out& o) {
                          o.msgBegin({Log::kRuntimeEntityId, kReplyAttrId, Log::flagData, 0, 0, 0});
                          o.word32(3);
                          o.string("x");
                          o.msgEnd();
                        })));
  // The same frame as in the log-frame seed, this time going to the client's decoder instead of
  // the server.
  write("decode-foreign-frame", Script().decode(Call::reply, bytesOf([](Log::Out& o) {
                                                  o.emptyMsg({7, 0x202, 1, 0, 0, 0});
                                                })));
  return 0;
}
