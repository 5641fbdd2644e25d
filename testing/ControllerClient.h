// ControllerClient: a test controller for the gateway's control port. It
// connects over TCP, sends values (encoded in aligned PER) or raw bytes in
// TPKT frames, and receives frames, decoding them when asked.
//
// It works against a daemon in another process (blocking waits with a time
// limit) and against a loop in the same process: there, either set `idle`
// (called between short polls while a receive waits, e.g. one loop pass) or
// run the loop until framesReady() says enough has arrived.
//
//   ControllerClient c;
//   ASSERT_TRUE(c.connect(port));
//   c.send(ControllerClient::command(LGCP::Command(LGCP::Command::Id::ping), 5));
//   LGCP::Message answer;
//   ASSERT_TRUE(c.receive(answer, 2000));
#ifndef MOLVANE_TESTING_CONTROLLERCLIENT_H
#define MOLVANE_TESTING_CONTROLLERCLIENT_H

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "asn1/AbstractData.h"
#include "asn1/schema/LGCP.h"

class ControllerClient {
 public:
  ControllerClient() = default;
  ~ControllerClient();
  ControllerClient(ControllerClient const&) = delete;
  ControllerClient& operator=(ControllerClient const&) = delete;

  // Connects to host:port (a dotted address), waiting up to timeoutMs.
  bool connect(uint16_t port, char const* host = "127.0.0.1", int timeoutMs = 2000);
  // The receive buffer of the next connections (0: the system's own). A
  // small one keeps the gateway's sending side small too, so that a reader
  // that stops fills it soon.
  void setReceiveBuffer(int bytes) { receiveBuffer_ = bytes; }
  void close();
  bool isConnected() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }
  // "127.0.0.1:port" of this end, as the gateway prints its peer.
  std::string localName() const;

  // One TPKT frame around the value's aligned PER octets.
  bool send(ASN1::AbstractData const& value);
  // One TPKT frame around payload.
  bool sendPayload(std::string const& payload);
  // The bytes as they are (several frames, partial frames, garbage).
  bool sendBytes(std::string const& bytes);

  // Reads what has arrived without waiting; returns the number of complete
  // frames held.
  size_t framesReady();
  // The next frame's payload, waiting up to timeoutMs; false on time-out or
  // when the connection closes first.
  bool receivePayload(std::string& payload, int timeoutMs = 2000);
  // The next frame decoded into value; false on time-out, close or a frame
  // that does not decode (its payload is then in lastPayload()).
  bool receive(ASN1::AbstractData& value, int timeoutMs = 2000);
  // Every complete frame that arrives within waitMs.
  std::vector<std::string> receiveAll(int waitMs = 100);
  // True when the gateway closes the connection within timeoutMs (frames
  // still arriving are kept).
  bool waitClosed(int timeoutMs = 2000);
  bool closedByPeer() const { return peerClosed_; }
  std::string const& lastPayload() const { return last_; }

  // Called between short polls while a receive waits.
  std::function<void()> idle;

  // ---- helpers -------------------------------------------------------------
  static std::string frame(std::string const& payload);
  static std::string encode(ASN1::AbstractData const& value);
  static bool decode(std::string const& payload, ASN1::AbstractData& value);
  static std::string hex(std::string const& bytes);  // "80 01 05 40"
  static std::string fromHex(std::string const& text);  // as ::fromHex (testing/Hex.h)
  static std::string text(ASN1::AbstractData const& value);  // value notation
  // Value notation on one line: each run of spaces and line breaks one space.
  static std::string oneLine(ASN1::AbstractData const& value);
  // The schema's name of the selected alternative; "?" when none is selected.
  static std::string alternative(ASN1::CHOICE const& choice) {
    unsigned id = static_cast<unsigned>(choice.choiceID);
    return choice.isSelected() && id < choice.info()->selectionCount ? choice.info()->selectionNames[id] : "?";
  }

  // Building controller messages; seq and slot are left out when negative.
  static LGCP::Message command(LGCP::Command const& command, long long seq = -1, long long slot = -1);
  static LGCP::Message ping(long long seq = -1, long long slot = -1);
  // Reading answers.
  static bool isSuccess(LGCP::Message const& m);
  // The error cause, or -1 when m is not an error response.
  static int errorCause(LGCP::Message const& m);
  static LGCP::Signal const* signal(LGCP::Message const& m);

 private:
  // Reads into the buffer, waiting up to waitMs for the first bytes; false
  // when nothing came.
  bool fill(int waitMs);
  bool takeFrame(std::string& payload);
  bool wait(std::function<bool()> const& done, int timeoutMs);

  int fd_ = -1;
  bool peerClosed_ = false;
  int receiveBuffer_ = 0;
  std::string in_;
  std::deque<std::string> frames_;
  std::string last_;
};

#endif
