// Device paths, codec names, RTP error texts and the RTP record printers.
#include "hardware/DevNames.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <sstream>
#include <string>

namespace {

TEST(DevNames, DevicePaths) {
  struct Case {
    const char* (*fn)();
    const char* path;
  };
  const Case cases[] = {
      {GetVoiceDevName, "/dev/voice"}, {GetMixerDevName, "/dev/mixer"},   {GetDTMFDevName, "/dev/dtmf"},
      {GetDSPDevName, "/dev/dsp"},     {GetRtpDevName, "/dev/rtp"},       {GetRtpExtDevName, "/dev/rtp_ext"},
      {GetModemDevName, "/dev/mctl"},  {GetMaintenance, "/dev/maintenance"}, {GetSpiTdmDevName, "/dev/spi_tdm"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.path, c.fn());
}

TEST(DevNames, CodecNames) {
  const char* const names[] = {"unknown", "g711", "g723", "g729", "tonec", "g711-rtp", "g729-rtp", "g723-rtp", "conf"};
  for (int i = 0; i < 9; ++i) EXPECT_STREQ(names[i], GetCodecAsStr(i)) << i;
  // Both sides of the valid range 0 to 8 and both ends of int. The smallest int is written as a
  // subtraction because 2147483648 does not fit an int literal.
  for (int bad : {-1, 9, -2147483647 - 1, 2147483647}) EXPECT_STREQ("invalid", GetCodecAsStr(bad)) << bad;
}

TEST(DevNames, RtpErrorTexts) {
  EXPECT_STREQ("No error", RTPStrError(0));
  EXPECT_STREQ("Parameter out of range", RTPStrError(0x3000002));
  EXPECT_STREQ("Allocated buffer too small", RTPStrError(0x3000008));
  EXPECT_STREQ("Change not allowed during open session", RTPStrError(0x300010A));
  EXPECT_STREQ("Unable to close session", RTPStrError(0x300010E));
  EXPECT_STREQ("Invalid rtpprofile specified", RTPStrError(0x3000110));
  EXPECT_STREQ("no data to receive at socket", RTPStrError(0x3000111));
  EXPECT_STREQ("Encryption / decryption function not set", RTPStrError(0x300011A));
  EXPECT_STREQ("Don't send this packet now", RTPStrError(0x3000122));
  // Unknown codes share one buffer, signed decimal.
  const char* first = RTPStrError(0x300010D);
  EXPECT_STREQ("Unknown RTP Error 50331917", first);
  const char* second = RTPStrError(0xFFFFFFFFu);
  // Same pointer, so the second call has overwritten the first text. A caller that needs the text
  // of an unknown code beyond the next such call has to copy it.
  EXPECT_EQ(first, second);
  EXPECT_STREQ("Unknown RTP Error -1", first);
  EXPECT_STREQ("Unknown RTP Error 1", RTPStrError(1));
  EXPECT_STREQ("Unknown RTP Error 50331939", RTPStrError(0x3000123));
}

TEST(DevNames, RtpErrKeepsTheErrnoOfItsConstruction) {
  errno = ENOENT;
  RtpErr e(0x3000104);
  // Cleared after construction, so the checks below can pass only if the object kept its own copy.
  errno = 0;
  EXPECT_EQ(ENOENT, e.err);
  EXPECT_EQ(0x3000104, e.code);
  std::ostringstream os;
  e.Put(os);
  // Put prints the text of the saved errno, not that of the RTP code.
  EXPECT_EQ("No such file or directory", os.str());
}

template <class T>
std::string print(const T& record) {
  std::ostringstream os;
  os << record;
  return os.str();
}

TEST(DevNames, RecordPrinters) {
  rtp_connection_params c{};
  // The largest 16-bit value; printed as signed it would come out as -1. The ssrc of 4000000000
  // does the same for 32 bits.
  c.packet_factor = 65535;
  c.rx_pt = 8;
  c.tx_pt = 18;
  c.ssrc = 4000000000u;
  c.remote_port = 5004;  // not printed
  EXPECT_EQ(
      "  rtp_connection_params\n  {\n   packet_factor = 65535\n   rx_pt = 8\n   tx_pt = 18\n"
      "   ssrc = 4000000000\n  }\n",
      print(c));
  EXPECT_EQ("  rtp_attach_session_params\n  {\n   fd_rtp = 7\n   pid_rtp = -1\n  }\n",
            print(rtp_attach_session_params{7, -1}));
  EXPECT_EQ("  rtp_ext_attach_session_params\n  {\n   fd_rtp = 12\n   pid_rtp = 345\n  }\n",
            print(rtp_ext_attach_session_params{12, 345}));
  // 0x1337 is 4919 in decimal. The parameter words are set to non-zero values but do not appear in
  // the output.
  EXPECT_EQ("  rtp_ext_init_params\n  {\n   etype = 4919\n  }\n", print(rtp_ext_init_params{0x1337, 0, {1, 2, 3, 4}}));
  EXPECT_EQ("rtp_channel_info { tdm=3 dev_no=0 chn=7 }", print(rtp_channel_info{3, 0, 7, 0}));
}

TEST(DevNames, RecordLayouts) {
  // Fixed offsets make an inserted, resized or reordered field fail here; the printer checks
  // above, which set this record's fields by name, would not notice the move.
  EXPECT_EQ(14u, offsetof(rtp_connection_params, rx_pt));
  EXPECT_EQ(16u, offsetof(rtp_connection_params, tx_pt));
  EXPECT_EQ(18u, offsetof(rtp_connection_params, packet_factor));
  EXPECT_EQ(20u, offsetof(rtp_connection_params, vad));
  EXPECT_EQ(24u, offsetof(rtp_connection_params, ssrc));
  EXPECT_EQ(36u, offsetof(rtp_connection_params, ttl));
  EXPECT_EQ(40u, offsetof(rtp_connection_params, tos));
  EXPECT_EQ(4u, offsetof(rtp_ext_init_params, params));
}

}  // namespace
