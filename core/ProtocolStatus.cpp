/*
 * Holds the text and origin of an outcome and counts its holders. A new status starts at 0, the
 * first Smart_pointer makes it 1, and the release that returns it to 0 deletes it through the
 * virtual destructor.
 */
#include "core/ProtocolStatus.h"

#include <ostream>
#include <utility>

Internal_protocol_status::Internal_protocol_status(const Protocol* origin,
                                                   std::string text)
    : origin_(origin), text_(std::move(text)) {}

Internal_protocol_status::~Internal_protocol_status() = default;

std::string Internal_protocol_status::message() const { return text_; }

void Internal_protocol_status::out(std::ostream& os) const { os << text_; }

void smart_pointer_add_ref(Internal_protocol_status* s) { ++s->refcount_; }

void smart_pointer_release(Internal_protocol_status* s) {
  if (s->refcount_ == 0) return;  // never held: not ours to delete
  if (--s->refcount_ == 0) delete s;
}

bool Protocol_status_success::success() const { return true; }

bool Protocol_status_error::success() const { return false; }
