/*
 * Runs stacks of test layers and checks who is called in which order and what comes out at either
 * end. The layers write the calls that reach them into one shared log, and an owner around the
 * stack records what leaves it. A test builds its stack bottom first, triggers a call on a layer
 * or on the family that groups them, and compares both records. Activation, initialisation and
 * received packets climb; orderly shutdown and sent packets descend. A list deletes the layers it
 * holds and they log their own deletion, so the log must outlive the lists.
 */
#include "core/Protocol.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using Status = Smart_pointer<Internal_protocol_status>;
using Log = std::vector<std::string>;

// A status that counts its deletions.
class CountedError : public Protocol_status_error {
 public:
  CountedError(const Protocol* origin, const char* text, int* deleted)
      : Protocol_status_error(origin, text), deleted_(deleted) {}
  ~CountedError() override { ++*deleted_; }

 private:
  // Points at a counter owned by the test, which has to outlive the last Status that holds this
  // object.
  int* deleted_;
};

// A layer that logs what reaches it. With a header byte it prepends the byte
// on the way down and strips it on the way up.
class Layer : public Protocol {
 public:
  // head is the room asked for in local_prepare_head(), header the byte written; they are set
  // apart so a test can reserve without writing. The default -1 means no header, while 0 would be
  // a real byte.
  Layer(std::string name, Log* log, unsigned head = 0, int header = -1)
      : name_(std::move(name)), log_(log), head_(head), header_(header) {}
  ~Layer() override { note("deleted"); }

  void local_prepare_head(Packet& p) override { p.reserve_head(head_); }
  void local_activate() override {
    note("local_activate");
    // Skipping the base call stops the climb at this layer until somebody calls on_activate() on
    // it.
    if (!defer_activate) Protocol::local_activate();
  }
  void local_deactivate() override {
    note("local_deactivate");
    Protocol::local_deactivate();
  }
  void on_deactivate(Status s) override {
    note("on_deactivate");
    Protocol::on_deactivate(s);
  }
  Status local_initialize() override {
    note("local_initialize");
    if (null_initialize) return Status();
    if (fail_initialize) return new Protocol_status_error(this, name_ + " failed");
    return Protocol::local_initialize();
  }
  void message(Packet& p) override {
    note("message");
    // Pushed before transmit(), because the layer below then puts its own byte in front: A2 from
    // L2, then A1 from L1, gives A1 A2 55.
    if (header_ >= 0) p.push(uint8_t(header_));
    transmit(p);
  }
  void receive(Packet& p) override {
    note("receive");
    if (header_ >= 0) {
      EXPECT_EQ(p.pull(), header_) << name_;
    }
    on_message(p);
  }

  bool defer_activate = false;
  bool fail_initialize = false;
  bool null_initialize = false;

 private:
  void note(const char* what) { log_->push_back(name_ + " " + what); }

  std::string name_;
  Log* log_;
  unsigned head_;
  int header_;
};

// The owner of a stack: records what leaves the stack at the top or bottom.
class Owner : public ProtocolsFamily {
 public:
  // Fields a callback has no value for stay null or empty. The status is a counted pointer, so a
  // recorded event keeps its status object alive until events is cleared.
  struct Event {
    std::string what;
    Protocol* from;
    Status status;
    std::string payload;
  };

  void on_activated(Protocol* p) override { events.push_back({"on_activated", p, {}, {}}); }
  void on_deactivated(Protocol* p, Status s) override {
    events.push_back({"on_deactivated", p, s, {}});
  }
  void on_status(Status s) override { events.push_back({"on_status", nullptr, s, {}}); }
  // Keeps the packet's bytes as text, not the packet, so no event holds a pool block when
  // TearDown() counts the free ones.
  void transmit(Packet& p) override { events.push_back({"transmit", nullptr, {}, p.text()}); }
  void on_message(Packet& p) override {
    events.push_back({"on_message", nullptr, {}, p.text()});
  }

  std::vector<Event> events;
};

class ProtocolTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test program anew for each death test and runs it up to the
  // dying statement, instead of carrying on in a plain fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Packets local to a test body are gone by now, so a block missing from the pool is still held
  // somewhere else.
  void TearDown() override { EXPECT_EQ(Packet::pool_free(), packet_pool_blocks); }

  Layer* layer(const char* name, unsigned head = 0, int header = -1) {
    return new Layer(name, &log, head, header);
  }

  // owner holds family, which holds l1 (bottom) and l2 (top).
  void two_layer_family(unsigned head1 = 0, int header1 = -1, unsigned head2 = 0,
                        int header2 = -1) {
    // The family joins the owner first, then the layers join the family, bottom to top. Deleting
    // family later also removes it from owner, but family, l1 and l2 keep their old addresses and
    // must not be used after that.
    family = new ProtocolsFamily;
    owner.add_protocol_tail(family);
    l1 = static_cast<Layer*>(family->add_protocol_tail(layer("L1", head1, header1)));
    l2 = static_cast<Layer*>(family->add_protocol_tail(layer("L2", head2, header2)));
  }

  // Must stand before owner: members are destroyed in reverse order, and the layers that owner
  // deletes still write their "deleted" entries here.
  Log log;
  Owner owner;
  ProtocolsFamily* family = nullptr;
  Layer* l1 = nullptr;
  Layer* l2 = nullptr;
};

Packet packet(std::vector<uint8_t> bytes) {
  Packet p;
  p.reserve_head(0);
  for (uint8_t b : bytes) p.put(b);
  return p;
}

// ---- names

TEST(ProtocolNameTest, Compare) {
  Protocol_name_str tpkt("TPKT"), tpkt2("TPKT"), lapd("ISDN::LAPD"), unnamed(nullptr);
  Protocol_name_null none, none2;
  struct Case {
    const char* name;
    const Protocol_name& a;
    const Protocol_name& b;
    bool equal;
  };
  // A string name without text prints "(no name)" like a null name, yet the two are unequal, and
  // kind() tells them apart, 1 against 0.
  const Case cases[] = {
      {"same text", tpkt, tpkt2, true},   {"other text", tpkt, lapd, false},
      {"null vs str", none, tpkt, false}, {"str vs null", tpkt, none, false},
      {"null vs null", none, none2, true}, {"null text vs null", unnamed, none, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.compare(c.b), c.equal) << c.name;

  EXPECT_STREQ(tpkt.name(), "TPKT");
  EXPECT_STREQ(unnamed.name(), "(no name)");
  EXPECT_STREQ(none.name(), "(no name)");
  EXPECT_EQ(none.kind(), 0);
  EXPECT_EQ(tpkt.kind(), 1);
}

TEST_F(ProtocolTest, LayersAnswerToNoNameAndSearchFindsNothing) {
  Layer* l = static_cast<Layer*>(owner.add_protocol_tail(layer("L")));
  EXPECT_EQ(l->name().kind(), 0);
  EXPECT_STREQ(l->name().name(), "(no name)");
  // Two null names compare equal, but a layer that has no name refuses even that match, so
  // search() cannot find one by asking for the null name.
  EXPECT_FALSE(l->compare_name(Protocol_name_null()));
  EXPECT_EQ(owner.search(Protocol_name_str("L")), nullptr);
  EXPECT_EQ(owner.search(Protocol_name_null()), nullptr);
}

// ---- building stacks

TEST_F(ProtocolTest, NewLayerIsFree) {
  Layer l("L", &log);
  EXPECT_EQ(l.upper(), nullptr);
  EXPECT_EQ(l.lower(), nullptr);
  EXPECT_EQ(l.owner(), nullptr);
}

TEST_F(ProtocolTest, AddProtocolHeadPutsTheNewLayerBelow) {
  auto* list = new ProtocolsList;
  Protocol* top = list->add_protocol_tail(layer("L1"));
  Protocol* bottom = list->add_protocol_head(layer("L0"));
  EXPECT_EQ(top->lower(), bottom);
  EXPECT_EQ(bottom->upper(), top);
  EXPECT_EQ(bottom->lower(), nullptr);
  EXPECT_EQ(top->upper(), nullptr);
  EXPECT_EQ(list->bottom(), bottom);
  EXPECT_EQ(list->top(), top);
  EXPECT_EQ(bottom->owner(), list);
  EXPECT_EQ(list->count(), 2u);

  delete list;
  EXPECT_EQ(log, (Log{"L1 deleted", "L0 deleted"}));
}

TEST_F(ProtocolTest, DeletingALayerTakesItOutOfItsList) {
  ProtocolsList list;
  Protocol* a = list.add_protocol_tail(layer("L1"));
  Protocol* b = list.add_protocol_tail(layer("L2"));
  Protocol* c = list.add_protocol_tail(layer("L3"));
  delete b;
  EXPECT_EQ(list.count(), 2u);
  // b is already deleted here, so contains() may only compare addresses and must not look into the
  // object.
  EXPECT_FALSE(list.contains(b));
  EXPECT_EQ(a->upper(), c);
  EXPECT_EQ(c->lower(), a);
  delete c;
  EXPECT_EQ(list.top(), a);
  EXPECT_EQ(a->upper(), nullptr);
}

TEST_F(ProtocolTest, DeletingAFamilyDeletesItsLayersAndLeavesItsOwner) {
  two_layer_family();
  delete family;
  EXPECT_EQ(log, (Log{"L2 deleted", "L1 deleted"}));
  EXPECT_EQ(owner.count(), 0u);
}

TEST_F(ProtocolTest, AddingALayerOfAnotherListMovesIt) {
  ProtocolsList first, second;
  Protocol* l = first.add_protocol_tail(layer("L1"));
  first.add_protocol_tail(layer("L2"));
  // No call takes l out of first beforehand; adding it to second does that. If first kept it too,
  // both lists would delete the same layer.
  second.add_protocol_head(l);
  EXPECT_EQ(first.count(), 1u);
  EXPECT_EQ(second.count(), 1u);
  EXPECT_EQ(l->owner(), &second);
  EXPECT_EQ(l->upper(), nullptr);
  EXPECT_EQ(first.bottom()->lower(), nullptr);
}

// ---- activation and deactivation

TEST_F(ProtocolTest, ActivationClimbsFromTheBottom) {
  Protocol* bottom = owner.add_protocol_tail(layer("L1"));
  Protocol* middle = owner.add_protocol_tail(layer("L2"));
  Protocol* top = owner.add_protocol_tail(layer("L3"));
  (void)bottom;
  middle->activate();
  EXPECT_EQ(log, (Log{"L1 local_activate", "L2 local_activate", "L3 local_activate"}));
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].what, "on_activated");
  EXPECT_EQ(owner.events[0].from, top);
}

TEST_F(ProtocolTest, FamilyIsUpWhenItsTopLayerIs) {
  two_layer_family();
  l1->defer_activate = true;  // a link that takes time to come up
  family->activate();
  EXPECT_EQ(log, (Log{"L1 local_activate"}));
  EXPECT_TRUE(owner.events.empty());

  // Plays the link that has come up at last: the climb resumes with L2, and since L2 is the top,
  // the owner hears of it with the family as sender instead of the layer.
  l1->on_activate();
  EXPECT_EQ(log, (Log{"L1 local_activate", "L2 local_activate"}));
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].what, "on_activated");
  EXPECT_EQ(owner.events[0].from, family);
}

TEST_F(ProtocolTest, OnActivatedFromALayerBelowTheTopIsIgnored) {
  two_layer_family();
  family->on_activated(l1);
  EXPECT_TRUE(owner.events.empty());
  family->on_activated(l2);
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].from, family);
}

TEST_F(ProtocolTest, DeactivationDescendsAndTheOwnerHearsOnce) {
  two_layer_family();
  family->deactivate();
  // A success status leads on to the layer below, and only the bottom layer's reaches the owner,
  // so the origin checked further down is l1. An error takes the other way, up, as the next test
  // shows.
  EXPECT_EQ(log, (Log{"L2 local_deactivate", "L2 on_deactivate", "L1 local_deactivate",
                      "L1 on_deactivate"}));
  ASSERT_EQ(owner.events.size(), 1u);
  const Owner::Event& e = owner.events[0];
  EXPECT_EQ(e.what, "on_deactivated");
  EXPECT_EQ(e.from, family);
  ASSERT_FALSE(e.status.is_null());
  EXPECT_TRUE(e.status->success());
  EXPECT_EQ(e.status->message(), "success");
  EXPECT_EQ(e.status->origin(), l1);
}

TEST_F(ProtocolTest, AnErrorClimbsToTheOwnerWithItsOriginIntact) {
  two_layer_family();
  int deleted = 0;
  l1->on_deactivate(new CountedError(l1, "link lost", &deleted));
  // Up through L2, which does not shut down.
  EXPECT_EQ(log, (Log{"L1 on_deactivate", "L2 on_deactivate"}));
  ASSERT_EQ(owner.events.size(), 1u);
  const Owner::Event& e = owner.events[0];
  EXPECT_EQ(e.what, "on_deactivated");
  EXPECT_EQ(e.from, family);
  EXPECT_FALSE(e.status->success());
  EXPECT_EQ(e.status->origin(), l1);
  EXPECT_EQ(e.status->message(), "link lost");
  EXPECT_EQ(deleted, 0);
  // deleted is local to this test while owner lives in the fixture, so the events must go before
  // the test returns. e refers into the vector and is invalid from here on.
  owner.events.clear();  // the last holder lets go
  EXPECT_EQ(deleted, 1);
}

TEST_F(ProtocolTest, StatusClimbsToTheOwner) {
  two_layer_family();
  l1->on_status(new Protocol_status_success(l1, "alarm"));
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].what, "on_status");
  EXPECT_EQ(owner.events[0].status->origin(), l1);
  EXPECT_EQ(owner.events[0].status->message(), "alarm");
}

TEST_F(ProtocolTest, NullStatusEndsTheProcess) {
  two_layer_family();
  EXPECT_DEATH(l2->on_deactivate(Status()), "SMART POINTER ASSERTION!");
  l2->null_initialize = true;  // fine at the top: its result is returned as is
  EXPECT_TRUE(family->initialize().is_null());
  l2->null_initialize = false;
  // Below the top a null result cannot pass, because the family has to ask it for success before
  // it goes on to L2.
  l1->null_initialize = true;
  EXPECT_DEATH(family->initialize(), "SMART POINTER ASSERTION!");
}

// ---- initialisation

TEST_F(ProtocolTest, InitializeClimbsFromTheBottomAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    bool fail1, fail2;
    Log expected_log;
    bool success;
    const char* text;
    int origin;  // 1 or 2
  };
  const Case cases[] = {
      {"both succeed", false, false, {"L1 local_initialize", "L2 local_initialize"}, true, "success", 2},
      {"bottom fails", true, false, {"L1 local_initialize"}, false, "L1 failed", 1},
      {"top fails", false, true, {"L1 local_initialize", "L2 local_initialize"}, false, "L2 failed", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    two_layer_family();
    l1->fail_initialize = c.fail1;
    l2->fail_initialize = c.fail2;
    Status s = family->initialize();
    EXPECT_EQ(log, c.expected_log);
    ASSERT_FALSE(s.is_null());
    EXPECT_EQ(s->success(), c.success);
    EXPECT_EQ(s->message(), c.text);
    EXPECT_EQ(s->origin(), c.origin == 1 ? l1 : l2);
    delete family;
  }
}

// ---- packets

TEST_F(ProtocolTest, PacketsTravelDownAndUpThroughAFamily) {
  two_layer_family(1, 0xA1, 1, 0xA2);
  Packet p;
  family->prepare_head(p);
  EXPECT_EQ(p._headroom(), 2u);
  p.put(uint8_t(0x55));
  family->message(p);
  EXPECT_EQ(log, (Log{"L2 message", "L1 message"}));
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].what, "transmit");
  EXPECT_EQ(owner.events[0].payload, "A1 A2 55");
  EXPECT_EQ(p._headroom(), 0u);  // headers went into the reserved room

  log.clear();
  owner.events.clear();
  Packet in = packet({0xA1, 0xA2, 0x66});
  family->receive(in);
  EXPECT_EQ(log, (Log{"L1 receive", "L2 receive"}));
  ASSERT_EQ(owner.events.size(), 1u);
  EXPECT_EQ(owner.events[0].what, "on_message");
  EXPECT_EQ(owner.events[0].payload, "66");
}

TEST_F(ProtocolTest, WhatHasNowhereToGoIsDropped) {
  Layer free_layer("L", &log);
  Packet p = packet({1, 2});
  free_layer.transmit(p);
  free_layer.on_message(p);
  free_layer.on_activate();
  free_layer.on_deactivate(new Protocol_status_success(&free_layer, "success"));
  free_layer.on_status(new Protocol_status_error(&free_layer, "error"));
  EXPECT_EQ(p.text(), "01 02");
  // Layer overrides only on_deactivate() among the five calls made above, so it alone leaves an
  // entry; the other four go straight to the base class.
  EXPECT_EQ(log, (Log{"L on_deactivate"}));

  // A stack whose list has no owner drops at its ends too.
  ProtocolsList stack;
  Protocol* bottom = stack.add_protocol_tail(layer("L1"));
  bottom->transmit(p);
  bottom->on_message(p);
  EXPECT_EQ(p.text(), "01 02");
}

struct RoomCase {
  unsigned bottom, top;
};

TEST_F(ProtocolTest, PrepareHeadReservesTheRoomOfEveryLayer) {
  const RoomCase cases[] = {{4, 4}, {0, 4}, {3, 0}, {0, 0}};
  for (const RoomCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bottom) + "+" + std::to_string(c.top));
    ProtocolsFamily f;
    f.add_protocol_tail(layer("L1", c.bottom));
    f.add_protocol_tail(layer("L2", c.top));
    Packet p;
    f.prepare_head(p);
    ASSERT_FALSE(p.is_null());
    EXPECT_EQ(p._headroom(), c.bottom + c.top);
    EXPECT_EQ(p._tailroom(), packet_max_size - c.bottom - c.top);
    EXPECT_EQ(p.length(), 0u);

    Packet q;
    f.prepare_tail(q);  // every layer reserves 0 bytes of tail room
    // Reserving from the tail puts the data position at the end of the block, so 0 bytes of tail
    // room leave the whole block in front.
    EXPECT_EQ(q._tailroom(), 0u);
    EXPECT_EQ(q._headroom(), packet_max_size);
  }
}

TEST_F(ProtocolTest, EmptyFamilyDoesNothing) {
  family = new ProtocolsFamily;
  owner.add_protocol_tail(family);
  Packet p = packet({7});
  family->activate();
  family->deactivate();
  family->message(p);
  family->receive(p);
  EXPECT_TRUE(owner.events.empty());
  EXPECT_EQ(p.text(), "07");

  Packet none;
  family->prepare_head(none);
  // No layer is there to reserve anything, so the packet gets no block at all. A layer that
  // reserves 0 bytes does give it one, as the {0, 0} case above shows.
  EXPECT_TRUE(none.is_null());

  Status s = family->local_initialize();
  ASSERT_FALSE(s.is_null());
  EXPECT_FALSE(s->success());
  EXPECT_EQ(s->message(), "error");
  EXPECT_EQ(s->origin(), family);
  // The text is just "error", so the type is what tells this status from other failures.
  EXPECT_NE(dynamic_cast<Protocol_initialize_error*>(s.get()), nullptr);
}

TEST(ProtocolStatusTest, LivesAsLongAsSomebodyHoldsIt) {
  int deleted = 0;
  Status a = new CountedError(nullptr, "x", &deleted);
  EXPECT_EQ(a->refcount(), 1u);
  Status b = a;
  EXPECT_EQ(a->refcount(), 2u);
  // a gives up its share and the count drops to 1; the object stays because b still holds it.
  a.release();
  EXPECT_EQ(deleted, 0);
  std::ostringstream os;
  b->out(os);
  EXPECT_EQ(os.str(), "x");
  b = nullptr;
  EXPECT_EQ(deleted, 1);
}

}  // namespace
