/*
 * Passes packets, activation and statuses along a stack of layers, and on to the owner where the
 * stack ends. activate() descends to the bottom layer, then each on_activate() starts the layer
 * above until the top one reports to the owner. A family sends these calls into its own stack and
 * turns the inner outcome into a step among its own neighbours. ProtocolsList changes a layer's
 * links and its owner together, so a layer sits in one list at most.
 */
#include "core/Protocol.h"

namespace {

Smart_pointer<Internal_protocol_status> success_of(const Protocol* origin) {
  return new Protocol_status_success(origin, "success");
}

}  // namespace

// ---- names

Protocol_name::~Protocol_name() = default;

int Protocol_name_null::kind() const { return 0; }
const char* Protocol_name_null::name() const { return "(no name)"; }
bool Protocol_name_null::compare(const Protocol_name& other) const {
  return other.kind() == 0;
}

Protocol_name_str::Protocol_name_str(const char* text)
    : text_(text ? text : "(no name)") {}
int Protocol_name_str::kind() const { return 1; }
const char* Protocol_name_str::name() const { return text_.c_str(); }
bool Protocol_name_str::compare(const Protocol_name& other) const {
  // The kind test must come first: it is what makes the downcast valid.
  return other.kind() == 1 &&
         static_cast<const Protocol_name_str&>(other).text_ == text_;
}

Protocol_info::~Protocol_info() = default;
// A layer that does not override this is not found by search().
bool Protocol_info::compare_name(const Protocol_name&) const { return false; }
const Protocol_name& Protocol_info::name() const { return name_; }

// ---- Protocol

Protocol::~Protocol() {
  if (owner_) owner_->detach(this);
}

void Protocol::local_prepare_head(Packet& p) { p.reserve_head(0); }

void Protocol::local_prepare_tail(Packet& p) { p.reserve_tail(0); }

Smart_pointer<Internal_protocol_status> Protocol::local_initialize() {
  return success_of(this);
}

void Protocol::local_activate() { on_activate(); }

void Protocol::local_deactivate() { on_deactivate(success_of(this)); }

// From the bottom layer of a family this runs the family's own transmit, so the packet goes on to
// the layer below the family.
void Protocol::transmit(Packet& p) {
  if (lower())
    lower()->message(p);
  else if (owner_)
    owner_->transmit(p);
}

void Protocol::on_message(Packet& p) {
  if (upper())
    upper()->receive(p);
  else if (owner_)
    owner_->on_message(p);
}

// Calls local_activate() and not activate(), which would descend to the bottom again and never
// finish the climb.
void Protocol::on_activate() {
  if (upper())
    upper()->local_activate();
  else if (owner_)
    owner_->on_activated(this);
}

void Protocol::on_deactivate(Smart_pointer<Internal_protocol_status> status) {
  // On success each lower layer makes its own status, so the owner receives the one whose origin
  // is the bottom layer. An error is passed up unchanged: the owner is called with the top layer,
  // while origin() still names the layer that failed.
  if (status->success()) {  // a null status ends the process here
    if (lower())
      lower()->deactivate();
    else if (owner_)
      owner_->on_deactivated(this, status);
  } else {
    if (upper())
      upper()->on_deactivate(status);
    else if (owner_)
      owner_->on_deactivated(this, status);
  }
}

void Protocol::on_status(Smart_pointer<Internal_protocol_status> status) {
  if (upper())
    upper()->on_status(status);
  else if (owner_)
    owner_->on_status(status);
}

void Protocol::message(Packet&) {}

void Protocol::receive(Packet&) {}

void Protocol::activate() {
  if (lower())
    lower()->activate();
  else
    local_activate();
}

void Protocol::deactivate() { local_deactivate(); }

void Protocol::protocol_info(std::ostream&) const {}

void Protocol::prepare_head(Packet& p) {
  descend_prepare_head(p);
  local_prepare_head(p);
}

void Protocol::prepare_tail(Packet& p) {
  descend_prepare_tail(p);
  local_prepare_tail(p);
}

void Protocol::descend_prepare_head(Packet& p) {
  if (lower()) lower()->prepare_head(p);
}

void Protocol::descend_prepare_tail(Packet& p) {
  if (lower()) lower()->prepare_tail(p);
}

Smart_pointer<Internal_protocol_status> Protocol::initialize() {
  if (lower()) {
    Smart_pointer<Internal_protocol_status> r = lower()->initialize();
    if (!r->success()) return r;  // a null result ends the process here
  }
  return local_initialize();
}

// ---- ProtocolsList

ProtocolsList::~ProtocolsList() {
  // detach() clears owner_ first, so the layer's destructor does not detach it a second time.
  while (Protocol* p = tail()) {
    detach(p);
    delete p;
  }
}

void ProtocolsList::on_activated(Protocol*) {}

void ProtocolsList::on_deactivated(Protocol*,
                                   Smart_pointer<Internal_protocol_status>) {}

Protocol* ProtocolsList::add_protocol_head(Protocol* p) {
  if (!p) return p;
  // This also covers a layer already in this list, which simply moves to the new end.
  if (p->owner_) p->owner_->detach(p);
  insert_to_head(p);
  p->owner_ = this;
  return p;
}

Protocol* ProtocolsList::add_protocol_tail(Protocol* p) {
  if (!p) return p;
  if (p->owner_) p->owner_->detach(p);
  insert_to_tail(p);
  p->owner_ = this;
  return p;
}

Protocol* ProtocolsList::search(const Protocol_name& n) const {
  for (Protocol* p = head(); p; p = p->upper())
    if (p->compare_name(n)) return p;
  return nullptr;
}

void ProtocolsList::detach(Protocol* p) {
  remove(p);
  p->owner_ = nullptr;
  // upper() and lower() read these links directly, so stale ones would still route packets to
  // former neighbours.
  p->next = p->prev = nullptr;
}

// ---- ProtocolsFamily

void ProtocolsFamily::local_prepare_head(Packet& p) {
  // The top layer's prepare_head descends by itself, so one call covers the whole inner stack.
  if (top()) top()->prepare_head(p);
}

void ProtocolsFamily::local_prepare_tail(Packet& p) {
  if (top()) top()->prepare_tail(p);
}

Smart_pointer<Internal_protocol_status> ProtocolsFamily::local_initialize() {
  if (!top()) return new Protocol_initialize_error(this, "error");
  return top()->initialize();
}

void ProtocolsFamily::local_activate() {
  if (top()) top()->activate();
}

void ProtocolsFamily::local_deactivate() {
  if (top()) top()->deactivate();
}

void ProtocolsFamily::message(Packet& p) {
  if (top()) top()->message(p);
}

void ProtocolsFamily::receive(Packet& p) {
  if (bottom()) bottom()->receive(p);
}

void ProtocolsFamily::on_activated(Protocol* p) {
  // Without the null test, a null p would match the null top() of an empty family.
  if (p && p == top()) on_activate();
}

void ProtocolsFamily::on_deactivated(
    Protocol*, Smart_pointer<Internal_protocol_status> status) {
  // A success from the inner bottom layer goes on to deactivate the layer below the family; an
  // error climbs above it.
  on_deactivate(status);
}
