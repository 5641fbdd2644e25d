// RTPC: the two RTCP packets an RTP session sends of its own, a source
// description (SDES) when it starts and a goodbye (BYE) when it ends, in the
// RTCP wire format (version 2, no padding bit, one chunk or one source per
// packet, big-endian fields).
//
// encode writes one whole packet into the caller's buffer and never a byte
// past the size it is given; what does not fit is dropped (whole SDES items,
// the tail of a BYE reason), and a packet that cannot be written complete
// is not written at all (0). An SDES chunk always ends with its null item
// and is padded to a 32-bit boundary. Nothing is allocated while encoding.
#ifndef MOLVANE_SLOTS_RTPC_H
#define MOLVANE_SLOTS_RTPC_H

#include <cstdint>
#include <string>
#include <vector>

namespace RTPC {

class Msg {
 public:
  explicit Msg(uint32_t ssrc) : ssrc_(ssrc) {}
  virtual ~Msg() = default;

  virtual unsigned pt() const = 0;
  // The 5-bit count of the header.
  virtual unsigned count() const = 0;
  // Writes everything after the first 4 bytes (from the SSRC on) into at
  // most size bytes; a multiple of 4 bytes, 0 when it does not fit.
  virtual unsigned encode_body(char* buf, unsigned size) const = 0;

  // The packet length in bytes, 0 when nothing was written.
  unsigned encode(char* buf, unsigned size) const;

  uint32_t ssrc() const { return ssrc_; }

 protected:
  // Writes the SSRC at buf (4 bytes).
  void putSsrc(char* buf) const;

 private:
  uint32_t ssrc_;
};

class SDES : public Msg {
 public:
  struct Item {
    enum Type : uint8_t { CNAME = 1, EMAIL = 3, PHONE = 4 };
    Type type;
    std::string text;
  };

  explicit SDES(uint32_t ssrc) : Msg(ssrc) {}

  unsigned pt() const override { return 202; }
  unsigned count() const override { return 1; }
  // The SSRC, the items that fit (in order, each text cut to 255 bytes; an
  // item that does not fit drops it and all later ones), the null item and
  // zero padding. 0 when not even the SSRC and the null item fit.
  unsigned encode_body(char* buf, unsigned size) const override;

  void add(Item::Type type, std::string const& text) { items_.push_back(Item{type, text}); }
  std::vector<Item> const& items() const { return items_; }

 private:
  std::vector<Item> items_;
};

class BYE : public Msg {
 public:
  BYE(uint32_t ssrc, std::string reason = std::string()) : Msg(ssrc), reason_(std::move(reason)) {}

  unsigned pt() const override { return 203; }
  unsigned count() const override { return 1; }
  // The SSRC, then (with a reason) its length byte and text, cut to 255 bytes
  // and to what fits, zero-padded. 0 when not even the SSRC fits.
  unsigned encode_body(char* buf, unsigned size) const override;

  std::string const& reason() const { return reason_; }

 private:
  std::string reason_;
};

}  // namespace RTPC

#endif
