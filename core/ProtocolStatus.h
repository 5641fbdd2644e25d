// Internal_protocol_status: the outcome of an activation, a deactivation or a
// failure of a protocol layer, handed between layers and up to the owner of a
// stack in a Smart_pointer. It carries the layer that made it (its origin) and
// a text; it is deleted when the last Smart_pointer lets go.
#ifndef MOLVANE_CORE_PROTOCOLSTATUS_H
#define MOLVANE_CORE_PROTOCOLSTATUS_H

#include <cstdint>
#include <iosfwd>
#include <string>

#include "core/SmartPointer.h"

class Protocol;

class Internal_protocol_status {
 public:
  Internal_protocol_status(const Protocol* origin, std::string text);
  Internal_protocol_status(const Internal_protocol_status&) = delete;
  Internal_protocol_status& operator=(const Internal_protocol_status&) = delete;
  virtual ~Internal_protocol_status();

  virtual bool success() const = 0;
  virtual std::string message() const;
  // Writes the text, nothing else.
  virtual void out(std::ostream& os) const;

  const Protocol* origin() const { return origin_; }
  uint32_t refcount() const { return refcount_; }

 private:
  friend void smart_pointer_add_ref(Internal_protocol_status* s);
  friend void smart_pointer_release(Internal_protocol_status* s);

  const Protocol* origin_;
  uint32_t refcount_ = 0;
  std::string text_;
};

// Count + 1.
void smart_pointer_add_ref(Internal_protocol_status* s);
// Count - 1 when above 0; the status is deleted when it is then 0.
void smart_pointer_release(Internal_protocol_status* s);

class Protocol_status_success : public Internal_protocol_status {
 public:
  using Internal_protocol_status::Internal_protocol_status;
  bool success() const override;
};

class Protocol_status_error : public Internal_protocol_status {
 public:
  using Internal_protocol_status::Internal_protocol_status;
  bool success() const override;
};

class Protocol_initialize_error : public Protocol_status_error {
 public:
  using Protocol_status_error::Protocol_status_error;
};

#endif
