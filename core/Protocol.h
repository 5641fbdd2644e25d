// Protocol layering. A Protocol is one layer of a stack; a ProtocolsList
// stacks layers from bottom to top and owns them; a ProtocolsFamily is a stack
// that behaves as a single layer towards its surroundings.
//
// Packets travel down through message/transmit and up through
// receive/on_message. Activation starts at the bottom and climbs,
// deactivation starts at the top and descends, a failure climbs; outcomes
// reach the owner of a stack as reference-counted statuses. A call that finds
// neither the neighbour nor the owner it needs drops its packet or status.
#ifndef MOLVANE_CORE_PROTOCOL_H
#define MOLVANE_CORE_PROTOCOL_H

#include <iosfwd>
#include <string>

#include "core/FDualList.h"
#include "core/Packet.h"
#include "core/ProtocolStatus.h"
#include "core/SmartPointer.h"

// The name of a layer.
class Protocol_name {
 public:
  virtual ~Protocol_name();
  virtual int kind() const = 0;
  virtual const char* name() const = 0;
  virtual bool compare(const Protocol_name& other) const = 0;
};

// No name: "(no name)", equal to any other null name.
class Protocol_name_null : public Protocol_name {
 public:
  int kind() const override;
  const char* name() const override;
  bool compare(const Protocol_name& other) const override;
};

// A name with a text of its own (a null text is "(no name)").
class Protocol_name_str : public Protocol_name {
 public:
  explicit Protocol_name_str(const char* text);
  int kind() const override;
  const char* name() const override;
  bool compare(const Protocol_name& other) const override;

 private:
  std::string text_;
};

// First base of every layer: its name.
class Protocol_info {
 public:
  virtual ~Protocol_info();
  virtual bool compare_name(const Protocol_name& n) const;
  virtual const Protocol_name& name() const;

 private:
  Protocol_name_null name_;
};

class ProtocolsList;

// One layer. The list links have a fixed meaning: next is the layer above
// (upper), prev the layer below (lower).
class Protocol : public Protocol_info, public F_dual_list_item<Protocol> {
 public:
  Protocol() = default;
  Protocol(const Protocol&) = delete;
  Protocol& operator=(const Protocol&) = delete;
  // Leaves the owner's list.
  ~Protocol() override;

  virtual void local_prepare_head(Packet& p);  // reserve_head(0)
  virtual void local_prepare_tail(Packet& p);  // reserve_tail(0)
  virtual Smart_pointer<Internal_protocol_status> local_initialize();
  virtual void local_activate();    // up at once: on_activate()
  virtual void local_deactivate();  // on_deactivate(success)
  virtual void transmit(Packet& p);     // to the lower layer's message
  virtual void on_message(Packet& p);   // to the upper layer's receive
  virtual void on_activate();           // activates the upper layer
  // A success goes down (deactivates the lower layer), an error goes up.
  virtual void on_deactivate(Smart_pointer<Internal_protocol_status> status);
  // Climbs to the top and on to the owner.
  virtual void on_status(Smart_pointer<Internal_protocol_status> status);
  virtual void message(Packet& p);  // nothing
  virtual void receive(Packet& p);  // nothing
  // Starts at the bottom layer of the stack.
  virtual void activate();
  virtual void deactivate();
  virtual void protocol_info(std::ostream& os) const;

  // Reserves room: the lower layers first, then this one.
  void prepare_head(Packet& p);
  void prepare_tail(Packet& p);
  void descend_prepare_head(Packet& p);
  void descend_prepare_tail(Packet& p);
  // Initialises from the bottom up; the first failure stops the climb.
  Smart_pointer<Internal_protocol_status> initialize();

  Protocol* upper() const { return next; }
  Protocol* lower() const { return prev; }
  ProtocolsList* owner() const { return owner_; }

 private:
  friend class ProtocolsList;
  ProtocolsList* owner_ = nullptr;
};

// A stack of layers, bottom (head) to top (tail). It owns its layers and
// deletes them, top first, when it is deleted.
class ProtocolsList : public Protocol, private F_dual_list<Protocol> {
 public:
  ProtocolsList() = default;
  ~ProtocolsList() override;

  virtual void on_activated(Protocol* p);
  virtual void on_deactivated(Protocol* p,
                              Smart_pointer<Internal_protocol_status> status);
  // p becomes the bottom (head) or the top (tail) layer; returns p. A layer
  // that still belongs to a list is taken out of it first.
  virtual Protocol* add_protocol_head(Protocol* p);
  virtual Protocol* add_protocol_tail(Protocol* p);

  // The first layer from the bottom whose compare_name(n) is true.
  Protocol* search(const Protocol_name& n) const;

  Protocol* top() const { return tail(); }
  Protocol* bottom() const { return head(); }
  unsigned count() const { return size(); }
  using F_dual_list<Protocol>::contains;

 private:
  friend class Protocol;
  // Takes p off the list and frees it of its owner and neighbours.
  void detach(Protocol* p);
};

// A stack that acts as one layer: what comes from above goes to its top
// layer, what comes from below to its bottom layer, and its top layer's
// activation and any layer's deactivation are its own.
class ProtocolsFamily : public ProtocolsList {
 public:
  void local_prepare_head(Packet& p) override;
  void local_prepare_tail(Packet& p) override;
  // An empty family: Protocol_initialize_error "error".
  Smart_pointer<Internal_protocol_status> local_initialize() override;
  void local_activate() override;
  void local_deactivate() override;
  void message(Packet& p) override;
  void receive(Packet& p) override;
  void on_activated(Protocol* p) override;
  void on_deactivated(Protocol* p,
                      Smart_pointer<Internal_protocol_status> status) override;
};

#endif
