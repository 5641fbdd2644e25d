// Holds packets to Debian's tshark: the payloads go into one capture as
// text2pcap hex, wrapped in UDP/IPv4 from and to one port, and one tshark run
// decodes them all as the protocol given (a run costs about half a second).
// Nothing is sent anywhere.
//
//   radiotest::Decoded d = radiotest::decodeUdp(payloads, 5004, "rtp", {"rtp.ext.profile", "_ws.malformed"});
//   ASSERT_TRUE(d.ok) << d.error;
//   d.rows[i][0]  // packet i, first field; several occurrences joined by '|'
#ifndef MOLVANE_TESTS_RADIO_CODECTSHARK_H
#define MOLVANE_TESTS_RADIO_CODECTSHARK_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace radiotest {

struct Decoded {
  bool ok = false;
  std::string error;                           // why not ok
  std::vector<std::vector<std::string>> rows;  // one per packet, one entry per field
};

inline std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  status = ::pclose(pipe);
  return out;
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// text2pcap input: each packet from offset 0, 16 bytes a line.
inline std::string hexLines(const std::vector<std::vector<uint8_t>>& packets) {
  std::string text;
  char part[24];
  for (const std::vector<uint8_t>& packet : packets) {
    for (size_t at = 0; at < packet.size(); at += 16) {
      snprintf(part, sizeof part, "%06zx", at);
      text += part;
      for (size_t i = at; i < packet.size() && i < at + 16; ++i) {
        snprintf(part, sizeof part, " %02x", packet[i]);
        text += part;
      }
      text += '\n';
    }
  }
  return text;
}

inline Decoded decodeUdp(const std::vector<std::vector<uint8_t>>& packets, uint16_t port, const std::string& protocol,
                         const std::vector<std::string>& fields) {
  Decoded d;
  int status = 0;
  run("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1", status);
  if (status != 0) {
    d.error = "tshark or text2pcap is missing (scripts/setup installs them)";
    return d;
  }
  char dir[] = "/tmp/molvane-radio-tshark-XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    d.error = "mkdtemp failed";
    return d;
  }
  const std::string base = dir;
  const std::string text = base + "/packets.txt", capture = base + "/packets.pcap", err = base + "/stderr.txt";
  {
    std::ofstream out(text);
    out << hexLines(packets);
  }
  const std::string p = std::to_string(port);
  run("text2pcap -q -u " + p + "," + p + " -4 10.0.0.1,10.0.0.2 " + text + " " + capture + " 2>" + err, status);
  if (status != 0) {
    d.error = "text2pcap failed: " + slurp(err);
  } else {
    std::string command = "tshark -r " + capture + " -d udp.port==" + p + "," + protocol +
                          " -T fields -E separator=/t -E occurrence=a -E aggregator='|'";
    for (const std::string& f : fields) command += " -e " + f;
    const std::string out = run(command + " 2>" + err, status);
    if (status != 0) {
      d.error = "tshark failed: " + slurp(err);
    } else {
      std::istringstream lines(out);
      std::string line;
      while (std::getline(lines, line)) {
        std::vector<std::string> row;
        size_t from = 0;
        for (size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
          row.push_back(line.substr(from, tab - from));
        row.push_back(line.substr(from));
        row.resize(fields.size());
        d.rows.push_back(row);
      }
      if (d.rows.size() != packets.size())
        d.error =
            "tshark gave " + std::to_string(d.rows.size()) + " rows for " + std::to_string(packets.size()) + " packets";
      else
        d.ok = true;
    }
  }
  ::unlink(text.c_str());
  ::unlink(capture.c_str());
  ::unlink(err.c_str());
  ::rmdir(dir);
  return d;
}

}  // namespace radiotest

#endif
