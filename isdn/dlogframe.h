// dlogframe: the trace text of one Q.921 frame and the Q.931 message it
// carries: a hex dump, the direction, the kind of frame, and for I frames and
// broadcast UI frames on SAPI 0 the call reference, the message type and every
// information element, several decoded bit by bit.
//
// Plain functions, no state between calls. The decoder reads nothing beyond
// the frame's length and writes at most dlogframe_size bytes, terminating NUL
// included; a text that does not fit ends with "...\n" at the buffer's end.
#ifndef MOLVANE_ISDN_DLOGFRAME_H
#define MOLVANE_ISDN_DLOGFRAME_H

// Size of the buffer dlogframe writes into (ISDN::logbuf).
#define DLOGFRAME_SIZE 1024

extern "C" {

// Decodes length octets into out (DLOGFRAME_SIZE bytes); direction not 0 means
// network to user. Frames under 3 octets give an empty text.
void dlogframe(const unsigned char* frame, int length, int direction, char* out);

// Writes count characters '1'/'0' for the bits of *octet from bit start (8 is
// the most significant, 1 the least) downwards; returns count.
int printbits(char* out, const unsigned char* octet, int start, int count);

// The position after the first octet from p on (before end) whose bit 8 is
// set; end when there is none.
const unsigned char* skipext(const unsigned char* p, const unsigned char* end);

}

#endif
