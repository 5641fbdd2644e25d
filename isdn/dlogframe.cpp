/*
 * Turns one D-channel frame into readable text in a buffer supplied by the caller. dlogframe()
 * writes a hex dump and the direction, then uses the address and control octets to decide whether
 * a Q.931 message follows. If so, message() decodes its header and walks the information elements,
 * handing each known variable-length one to the printer listed for it in a table. The text is
 * collected by an Out object, which keeps it within DLOGFRAME_SIZE; its finish() has to come last
 * on each path, since nothing else terminates the string.
 */
#include "isdn/dlogframe.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "isdn/LAPD.h"

namespace ISDN {
char logbuf[logbuf_size];
}

// Out is given no length and assumes DLOGFRAME_SIZE bytes, so a smaller buffer passed to
// dlogframe() would be overrun.
static_assert(ISDN::logbuf_size == DLOGFRAME_SIZE, "the trace buffer is the decoder's buffer");

namespace {

// The text being built. Whatever does not fit is dropped, and the text then
// ends with "...\n" within the buffer.
class Out {
 public:
  explicit Out(char* buf) : buf_(buf) {}

  // len_ never exceeds kLimit, so the subtraction cannot wrap. Once something has been cut, later
  // text is dropped even if it would fit; otherwise the trace would go on after a gap with no sign
  // of it. Text that fits exactly does not count as cut.
  void text(const char* s, size_t n) {
    if (cut_) return;
    if (n > kLimit - len_) {
      n = kLimit - len_;
      cut_ = true;
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
  }
  void text(const char* s) { text(s, std::strlen(s)); }
  void ch(char c) { text(&c, 1); }

  // The attribute lets the compiler check the arguments; it counts from 2 because the object
  // itself is argument 1.
  __attribute__((format(printf, 2, 3))) void printf(const char* format, ...) {
    char piece[256];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf() returns the length the full text would have had. A result of 300 therefore means
    // that piece holds 255 characters and the terminator, and 255 are copied.
    text(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
  }

  // count must not exceed 8, the size of b. printbits() adds no terminator, so its return value is
  // passed on as the length.
  void bits(const unsigned char* octet, int start, int count) {
    char b[8];
    text(b, static_cast<size_t>(printbits(b, octet, start, count)));
  }

  // An octet as a character of a number or a display text.
  void printable(unsigned char c) { ch(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.'); }

  // May write past kLimit, using the room reserved there for the marker and the terminator.
  void finish() {
    if (cut_) {
      std::memcpy(buf_ + len_, "...\n", 4);
      len_ += 4;
    }
    buf_[len_] = '\0';
  }

 private:
  // One byte is kept for the terminator and four for the marker. With a size of 1000, text stops
  // at 995, the marker fills up to 999 and the terminator takes the last byte.
  static constexpr size_t kLimit = DLOGFRAME_SIZE - 1 - 4;
  char* buf_;
  size_t len_ = 0;
  bool cut_ = false;
};

// An element printer: ie at the identifier octet, end one past its last
// contents octet (never beyond the frame).
using Printer = void (*)(Out&, const unsigned char* ie, const unsigned char* end);

// Bit 8 is the extension bit in these octets, not part of the value.
int bits7(unsigned char o) { return o & 0x7F; }

// Labels octets the way Q.931 numbers them: a clear bit 8 means the group continues with the next
// letter, a set one ends it. Contents 21 83 90 are printed as octets 3, 3a and 4. The contents
// start at ie + 2, after identifier and length, so an empty element prints nothing.
void general(Out& out, const unsigned char* ie, const unsigned char* end) {
  int number = 3;
  char letter = ' ';
  for (const unsigned char* p = ie + 2; p < end; ++p) {
    out.printf("    octet %d%c ", number, letter);
    out.bits(p, 8, 8);
    out.ch('\n');
    if (*p & 0x80) {
      ++number;
      letter = ' ';
    } else {
      letter = letter == ' ' ? 'a' : static_cast<char>(letter + 1);
    }
  }
}

void prchident(Out& out, const unsigned char* ie, const unsigned char* end) {
  const unsigned char* p = ie + 2;
  if (p >= end) return;
  out.text("    octet 3 ");
  out.bits(p, 8, 8);
  out.ch('\n');
}

// p may equal end, which gives a line without digits, but must not lie beyond it. The callers
// ensure this by testing the octet before p first.
void number_digits(Out& out, const unsigned char* p, const unsigned char* end) {
  out.text("    number digits ");
  for (; p < end; ++p) out.printable(*p);
  out.ch('\n');
}

void prcalled(Out& out, const unsigned char* ie, const unsigned char* end) {
  const unsigned char* p = ie + 2;
  if (p >= end) return;
  out.text("    octet 3 ");
  out.bits(p, 8, 8);
  out.ch('\n');
  number_digits(out, p + 1, end);
}

void prcalling(Out& out, const unsigned char* ie, const unsigned char* end) {
  const unsigned char* p = ie + 2;
  if (p >= end) return;
  out.text("    octet 3 ");
  out.bits(p, 8, 8);
  out.ch('\n');
  // A clear bit 8 in octet 3 announces octet 3a. After 21 the next octet is printed as 3a; after
  // A1 the digits follow at once. Without this step octet 3a would show up as a digit.
  if (!(*p & 0x80)) {
    ++p;
    if (p >= end) return;
    out.text("    octet 3a ");
    out.bits(p, 8, 8);
    out.ch('\n');
  }
  number_digits(out, p + 1, end);
}

// Octets 3 and 4 come at fixed places; those after them are optional and are recognised by the
// layer number they carry. The usual 80 90 A3 gives octets 3, 4 and 5. Each step tests p against
// end, so a short element just ends the output.
void prbearer(Out& out, const unsigned char* ie, const unsigned char* end) {
  const unsigned char* p = ie + 2;
  if (p >= end) return;
  out.text("    octet 3  ");
  out.bits(p, 8, 8);
  out.ch('\n');
  if (++p >= end) return;
  out.text("    octet 4  ");
  out.bits(p, 8, 8);
  out.ch('\n');
  // The low five bits 11000 are the multirate code, which brings one more octet: 98 is followed by
  // octet 4.1, 90 is not. p still points at octet 4 here, so the test has to come before the
  // increment.
  bool rate_multiplier = (*p & 0x1F) == 0x18;
  ++p;
  if (rate_multiplier) {
    if (p >= end) return;
    out.text("    octet 4.1 ");
    out.bits(p, 8, 8);
    out.ch('\n');
    ++p;
  }
  // Bits 7 and 6 name the layer: A3 gives 1, C2 gives 2 and E6 gives 3. The tests run in ascending
  // order, so a layer that is absent is passed over and the same octet is tried against the next
  // one.
  auto layer = [](unsigned char o) { return (o >> 5) & 3; };
  if (p < end && layer(*p) == 1) {
    char letter = ' ';
    for (; p < end; ++p) {
      out.printf("    octet 5%c ", letter);
      out.bits(p, 8, 8);
      out.ch('\n');
      letter = letter == ' ' ? 'a' : static_cast<char>(letter + 1);
      // The octet with bit 8 set still belongs to the group, so it is printed before the loop
      // ends: 21 8F gives octets 5 and 5a.
      if (*p & 0x80) {
        ++p;
        break;
      }
    }
  }
  if (p < end && layer(*p) == 2) {
    out.text("    octet 6  ");
    out.bits(p, 8, 8);
    out.ch('\n');
    ++p;
  }
  if (p < end && layer(*p) == 3) {
    out.text("    octet 7  ");
    out.bits(p, 8, 8);
    out.ch('\n');
  }
}

// code is the seven-bit cause value without the extension bit, as prcause() compares it after
// bits7().
struct CauseText {
  unsigned char code;
  const char* text;
};

// Q.850 cause values.
const CauseText cvlist[] = {
    {0x01, "Unallocated (unassigned) number"},
    {0x02, "No route to specified transit network"},
    {0x03, "No route to destination"},
    {0x04, "Send special information tone"},
    {0x05, "Misdialled trunk prefix"},
    {0x06, "Channel unacceptable"},
    {0x07, "Channel awarded and being delivered in an established channel"},
    {0x08, "Preemption"},
    {0x09, "Preemption - circuit reserved for reuse"},
    {0x10, "Normal call clearing"},
    {0x11, "User busy"},
    {0x12, "No user responding"},
    {0x13, "No answer from user (user alerted)"},
    {0x14, "Subscriber absent"},
    {0x15, "Call rejected"},
    {0x16, "Number changed"},
    {0x1A, "non-selected user clearing"},
    {0x1B, "Destination out of order"},
    {0x1C, "Invalid number format (address incomplete)"},
    {0x1D, "Facility rejected"},
    {0x1E, "Response to Status enquiry"},
    {0x1F, "Normal, unspecified"},
    {0x22, "No circuit/channel available"},
    {0x26, "Network out of order"},
    {0x27, "Permanent frame mode connection out-of-service"},
    {0x28, "Permanent frame mode connection operational"},
    {0x29, "Temporary failure"},
    {0x2A, "Switching equipment congestion"},
    {0x2B, "Access information discarded"},
    {0x2C, "Requested circuit/channel not available"},
    {0x2E, "Precedence call blocked"},
    {0x2F, "Resource unavailable, unspecified"},
    {0x31, "Quality of service unavailable"},
    {0x32, "Requested facility not subscribed"},
    {0x35, "Outgoing calls barred within CUG"},
    {0x37, "Incoming calls barred within CUG"},
    {0x39, "Bearer capability not authorized"},
    {0x3A, "Bearer capability not presently available"},
    {0x3E, "Inconsistency in designated outgoing access information and subscriber class "},
    {0x3F, "Service or option not available, unspecified"},
    {0x41, "Bearer capability not implemented"},
    {0x42, "Channel type not implemented"},
    {0x45, "Requested facility not implemented"},
    {0x46, "Only restricted digital information bearer capability is available"},
    {0x4F, "Service or option not implemented"},
    {0x51, "Invalid call reference value"},
    {0x52, "Identified channel does not exist"},
    {0x53, "A suspended call exists, but this call identity does not"},
    {0x54, "Call identity in use"},
    {0x55, "No call suspended"},
    {0x56, "Call having the requested call identity has been cleared"},
    {0x57, "User not member of CUG"},
    {0x58, "Incompatible destination"},
    {0x5A, "Non-existent CUG"},
    {0x5B, "Invalid transit network selection"},
    {0x5F, "Invalid message, unspecified"},
    {0x60, "Mandatory information element is missing"},
    {0x61, "Message type non-existent or not implemented"},
    {0x62, "Message not compatible with call state or message type non-existent or not implemented "},
    {0x63, "Information element/parameter non-existent or not implemented"},
    {0x64, "Invalid information element contents"},
    {0x65, "Message not compatible with call state"},
    {0x66, "Recovery on timer expiry"},
    {0x67, "Parameter non-existent or not implemented - passed on"},
    {0x6E, "Message with unrecognized parameter discarded"},
    {0x6F, "Protocol error, unspecified"},
    {0x7F, "Interworking, unspecified"},
};

void prcause(Out& out, const unsigned char* ie, const unsigned char* end) {
  const unsigned char* p = ie + 2;
  if (p >= end) return;
  out.text("    coding ");
  // Bits 7 and 6 of octet 3 are the coding standard, bits 4 to 1 the location.
  out.bits(p, 7, 2);
  out.text(" location ");
  out.bits(p, 4, 4);
  out.ch('\n');
  // Octet 3 may be extended by 3a, which would otherwise be taken for the cause value. With 81 90
  // the first octet ends the group and 90 gives value 10, "Normal call clearing".
  p = skipext(p, end);
  if (p >= end) return;
  int value = bits7(*p);
  const char* text = nullptr;
  for (const CauseText& c : cvlist)
    if (c.code == value) {
      text = c.text;
      break;
    }
  if (text)
    out.printf("  cause value %x : %s \n", value, text);
  else
    out.printf("Unknown cause type %x!\n", value);
  ++p;
  // Diagnostics: attribute, rejection and, while the rejection octet's bit 8
  // is clear, an attribute value that is also the next attribute.
  while (p < end) {
    out.printf("    diag attribute %d ", bits7(*p));
    if (p + 1 >= end) {
      out.ch('\n');
      return;
    }
    out.printf(" rej %d ", bits7(p[1]));
    if (p[1] & 0x80) {
      out.ch('\n');
      return;
    }
    if (p + 2 >= end) {
      out.ch('\n');
      return;
    }
    out.printf(" av %d\n", bits7(p[2]));
    // For 01 02 83 the first round prints attribute 1, rej 2 and av 3; the second starts at 83,
    // prints attribute 3 and stops for lack of a further octet.
    p += 2;
  }
}

void prfacility(Out& out, const unsigned char* ie, const unsigned char* end) {
  const unsigned char* p = ie + 2;
  if (p >= end) return;
  out.text("    octet 3 ");
  out.bits(p, 8, 8);
  out.ch('\n');
  ++p;
  // Each round takes one component: a tag octet, a length octet and the contents. At least the tag
  // is consumed each time, so the loop ends even with zero lengths.
  while (p < end) {
    out.text("   octet 4 ");
    out.bits(p, 8, 8);
    out.ch('\n');
    if (++p >= end) return;
    int n = bits7(*p);
    out.printf("   octet 5 %d\n", n);
    ++p;
    out.text("   contents ");
    // The length comes from the frame and may promise more than is there, so end limits the loop
    // as well.
    for (int i = 0; i < n && p < end; ++i, ++p) out.printf("%2x ", *p);
    out.ch('\n');
  }
}

void display(Out& out, const unsigned char* ie, const unsigned char* end) {
  out.text("   \"");
  for (const unsigned char* p = ie + 2; p < end; ++p) out.printable(*p);
  out.text("\"\n");
}

struct MessageType {
  unsigned char code;
  const char* name;
};

// message() takes the first match, so a code should appear once; the order of the rows has no
// other effect.
const MessageType mtlist[] = {
    {0x01, "ALERTING"},
    {0x02, "CALL PROCEEDING"},
    {0x07, "CONNECT"},
    {0x0F, "CONNECT ACKNOWLEDGE"},
    {0x03, "PROGRESS"},
    {0x05, "SETUP"},
    {0x0D, "SETUP ACKNOWLEDGE"},
    {0x24, "HOLD"},
    {0x28, "HOLD ACKNOWLEDGE"},
    {0x30, "HOLD REJECT"},
    {0x31, "RETRIEVE"},
    {0x33, "RETRIEVE ACKNOWLEDGE"},
    {0x37, "RETRIEVE REJECT"},
    {0x26, "RESUME"},
    {0x2E, "RESUME ACKNOWLEDGE"},
    {0x22, "RESUME REJECT"},
    {0x25, "SUSPEND"},
    {0x2D, "SUSPEND ACKNOWLEDGE"},
    {0x21, "SUSPEND REJECT"},
    {0x20, "USER INFORMATION"},
    {0x45, "DISCONNECT"},
    {0x4D, "RELEASE"},
    {0x5A, "RELEASE COMPLETE"},
    {0x46, "RESTART"},
    {0x4E, "RESTART ACKNOWLEDGE"},
    {0x60, "SEGMENT"},
    {0x79, "CONGESTION CONTROL"},
    {0x7B, "INFORMATION"},
    {0x62, "FACILITY"},
    {0x6E, "NOTIFY"},
    {0x7D, "STATUS"},
    {0x75, "STATUS ENQUIRY"},
};

// message() calls print without testing it, so each row needs a printer; general() serves elements
// that have no special layout. Codes stay below 0x80, because identifiers with bit 8 set are
// handled by single_octet().
struct Element {
  unsigned char code;
  const char* name;
  Printer print;
};

// Variable-length information elements of codeset 0.
const Element ielist[] = {
    {0x00, "Segmented message", general},
    {0x04, "Bearer capability", prbearer},
    {0x08, "Cause", prcause},
    {0x10, "Call identity", general},
    {0x14, "Call state", general},
    {0x18, "Channel identification", prchident},
    {0x1C, "Facility", prfacility},
    {0x1E, "Progress indicator", general},
    {0x20, "Network-specific facilities", general},
    {0x27, "Notification indicator", general},
    {0x28, "Display", display},
    {0x29, "Date/Time", general},
    {0x2C, "Keypad facility", general},
    {0x34, "Signal", general},
    {0x40, "Information rate", general},
    {0x42, "End-to-end delay", general},
    {0x43, "Transit delay selection and indication", general},
    {0x44, "Packet layer binary parameters", general},
    {0x45, "Packet layer window size", general},
    {0x46, "Packet size", general},
    {0x47, "Closed user group", general},
    {0x4A, "Reverse charge indication", general},
    {0x6C, "Calling party number", prcalling},
    {0x6D, "Calling party subaddress", general},
    {0x70, "Called party number", prcalled},
    {0x71, "Called party subaddress", general},
    {0x74, "Redirecting number", general},
    {0x78, "Transit network selection", general},
    {0x79, "Restart indicator", general},
    {0x7C, "Low layer compatibility", general},
    {0x7D, "High layer compatibility", general},
    {0x7E, "User-user", general},
    {0x7F, "Escape for extension", general},
};

void single_octet(Out& out, unsigned char o) {
  // Bits 7 to 5 select the kind and the low four bits carry its value: 95 is printed as shift 5.
  // Kind 2 has no value, so there the whole octet is compared.
  switch ((o >> 4) & 7) {
    case 1: out.printf("  Shift %x\n", o & 0xF); break;
    case 2:
      if (o == 0xA0)
        out.text("  More data\n");
      else if (o == 0xA1)
        out.text("  Sending complete\n");
      break;
    case 3: out.printf("  Congestion level %x\n", o & 0xF); break;
    case 5: out.printf("  Repeat indicator %x\n", o & 0xF); break;
    default: out.printf("  Reserved %x\n", o); break;
  }
}

// The Q.931 message from msg to end.
void message(Out& out, const unsigned char* msg, const unsigned char* end) {
  if (msg[0] != 0x08) {
    out.printf("Unknown protocol %x!", msg[0]);
    return;
  }
  // Counted from the protocol discriminator, so the header is included.
  const int size = static_cast<int>(end - msg);
  // Protocol discriminator, call-reference length, its octets, message type.
  const unsigned char* p = msg + 1;
  if (p >= end) {
    out.text("frame too short\n");
    return;
  }
  const unsigned length = *p++ & 0x0F;
  // The first test keeps p + length inside the frame. The second asks for one octet more, the
  // message type: 08 01 81 has its whole call reference but is still too short.
  if (length > static_cast<unsigned>(end - p) || p + length >= end) {
    out.text("frame too short\n");
    return;
  }
  unsigned long value = 0;
  bool called = false;
  if (length > 0) {
    // The top bit of the first octet is the call reference flag and not part of the value. Octets
    // 81 05 give "called" and 1 * 256 + 5 = 261.
    called = (p[0] & 0x80) != 0;
    value = p[0] & 0x7F;
    // At most four octets enter the value, which fits an unsigned long of 32 bits; p still moves
    // past the full length below.
    for (unsigned i = 1; i < length && i < 4; ++i) value = value << 8 | p[i];
  }
  p += length;
  const unsigned char type = *p++;
  const char* name = nullptr;
  for (const MessageType& m : mtlist)
    if (m.code == type) {
      name = m.name;
      break;
    }
  if (name)
    out.printf("callref %lu %s size %d message type %s\n", value, called ? "called" : "caller", size, name);
  else
    out.printf("callref %lu %s size %d unknown message type %x!\n", value, called ? "called" : "caller", size,
               type);

  while (p < end) {
    const unsigned char id = *p;
    // An identifier with bit 8 set is a complete element of one octet. It has no length octet, so
    // reading one would take the next element's identifier for a size.
    if (id & 0x80) {
      single_octet(out, id);
      ++p;
      continue;
    }
    const Element* element = nullptr;
    for (const Element& e : ielist)
      if (e.code == id) {
        element = &e;
        break;
      }
    // The subtraction is reached only if a length octet exists, so it cannot be negative. With
    // three octets left and a length of 2, 2 exceeds 1 and the element is reported as overrunning.
    if (p + 1 >= end || p[1] > end - p - 2) {
      // The length octet or the contents run past the frame.
      if (element)
        out.printf("  %s\n", element->name);
      else
        out.printf("  attribute %x attribute size %d\n", id, p + 1 < end ? p[1] : 0);
      out.text("    element runs past the end of the frame\n");
      // Without a usable length there is no telling where the next element would start, so
      // decoding stops.
      return;
    }
    const unsigned char* element_end = p + 2 + p[1];
    if (element) {
      out.printf("  %s\n", element->name);
      element->print(out, p, element_end);
    } else {
      out.printf("  attribute %x attribute size %d\n", id, p[1]);
    }
    // Unknown elements are stepped over by their length too, so the ones after them are still
    // decoded.
    p = element_end;
  }
}

}  // namespace

extern "C" {

// Bits are numbered from 8 down to 1 as in the Q-series tables, highest first. Octet A3 with start
// 7 and count 2 gives "01". Positions outside the octet come out as '0', and out must have room
// for count characters, as no terminator is added.
int printbits(char* out, const unsigned char* octet, int start, int count) {
  for (int i = 0; i < count; ++i) {
    const int bit = start - 1 - i;
    out[i] = bit >= 0 && bit < 8 && ((*octet >> bit) & 1) ? '1' : '0';
  }
  return count > 0 ? count : 0;
}

// Returns the octet after the first one with bit 8 set. If the group never ends, or ends at the
// last octet, the result is end, so callers must compare before reading.
const unsigned char* skipext(const unsigned char* p, const unsigned char* end) {
  while (p < end)
    if (*p++ & 0x80) return p;
  return end;
}

void dlogframe(const unsigned char* frame, int length, int direction, char* buffer) {
  Out out(buffer);
  // Two address octets and one control octet are read below without further tests. A shorter frame
  // yields an empty string, so the buffer is valid text in this case too.
  if (!frame || length < 3) {
    out.finish();
    return;
  }
  const unsigned char* end = frame + length;
  // Each octet takes three characters of the buffer, so a long frame leaves less room for the
  // decoded text.
  for (int i = 0; i < length; ++i) out.printf(" %02X", frame[i]);
  out.ch('\n');
  out.printf("frame %s ", direction ? "network->user" : "user->network");

  // The shifts drop the C/R and extension bits: 02 81 gives SAPI 0 and TEI 64.
  const int sapi = frame[0] >> 2;
  const int tei = frame[1] >> 1;
  const unsigned char control = frame[2];
  const unsigned char* msg = nullptr;
  // TEI 127 is the broadcast address. Messages to it travel in UI frames, which have a single
  // control octet, so the message starts at offset 3 instead of 4.
  if (tei == 127) {
    if (sapi == 63) {
      out.text("tei management:\n");
    } else if (sapi != 0) {
      out.printf("unknown sapi %d broadcast\n", sapi);
    } else if (control == 0x03) {
      out.text("broadcast\n");
      msg = frame + 3;
    } else {
      out.text("no UI broadcast\n");
    }
  } else if (sapi != 0) {
    out.printf("unknown sapi = %d; tei = %d\n", sapi, tei);
  } else if (control & 0x01) {
    // Bit 1 is set in supervisory and unnumbered frames alike, so both are printed here, from the
    // control octet on.
    out.printf("SFrame tei = %d (", tei);
    for (const unsigned char* p = frame + 2; p < end; ++p) out.printf("%02X ", *p);
    out.text(")\n");
  } else {
    out.printf("IFrame tei = %d\n", tei);
    msg = frame + 4;
  }
  if (msg) {
    if (msg >= end)
      out.text("frame too short\n");
    else
      message(out, msg, end);
  }
  out.finish();
}

}
