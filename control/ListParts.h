// How a list that leaves in several messages is cut: into consecutive parts
// of at most `most` elements whose message encodes into at most `limit`
// octets (a frame's payload, Tpkt_protocol::max_payload), so that every
// element arrives once and in order. A part that is too long is halved until
// it fits; an element that fits no message on its own is left out alone.
#ifndef MOLVANE_CONTROL_LISTPARTS_H
#define MOLVANE_CONTROL_LISTPARTS_H

#include <algorithm>
#include <cstddef>

namespace Control {

// octets(from, to): the encoded size of the message carrying elements
// [from, to), 0 when it cannot be encoded. send(from, to) sends that message
// and returns false when nothing more may be sent (its sender went).
// drop(index, octets) is told of an element left out and what its message
// would take (0: it cannot be encoded).
template <class Octets, class Send, class Drop>
void sendInParts(size_t count, size_t most, size_t limit, Octets octets, Send send, Drop drop) {
  most = std::max<size_t>(most, 1);
  size_t from = 0;
  while (from < count) {
    size_t to = from + std::min(most, count - from);
    for (;;) {
      const size_t n = octets(from, to);
      if (n > 0 && n <= limit) {
        if (!send(from, to)) return;
        break;
      }
      if (to - from == 1) {
        drop(from, n);
        break;
      }
      to = from + (to - from) / 2;
    }
    from = to;
  }
}

}  // namespace Control

#endif
