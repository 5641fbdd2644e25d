// Tshark: holds bytes we emit to Debian's own dissectors. The packets are
// written as text2pcap hex, wrapped in UDP/IPv4 into one capture, and
// decoded by one tshark run (each run costs about half a second, so a test
// file gathers all its packets into one call). Nothing is sent anywhere.
//
//   tshark::Decoded d = tshark::decodeUdp(packets, 5005, "rtcp", {"rtcp.pt", "_ws.malformed"});
//   ASSERT_TRUE(d.ok) << d.error;
//   d.rows[i][0]  // packet i, first field; several occurrences joined by '|'
#ifndef MOLVANE_TESTING_TSHARK_H
#define MOLVANE_TESTING_TSHARK_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tshark {

struct Decoded {
  bool ok = false;
  // Why not ok: a missing tool, a failed run, a row count that differs.
  std::string error;
  // One row per packet, one entry per field asked for.
  std::vector<std::vector<std::string>> rows;
};

// Runs a shell command; its standard output, and its exit status in status.
inline std::string run(std::string const& command, int& status) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  status = ::pclose(pipe);
  return out;
}

inline bool installed() {
  int status = 0;
  run("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1", status);
  return status == 0;
}

// text2pcap input: each packet from offset 0, 16 bytes a line.
inline std::string hexDump(std::vector<std::string> const& packets) {
  static char const digits[] = "0123456789abcdef";
  std::string text;
  for (std::string const& packet : packets) {
    for (size_t at = 0; at < packet.size(); at += 16) {
      char offset[24];
      snprintf(offset, sizeof offset, "%06zx", at);
      text += offset;
      for (size_t i = at; i < packet.size() && i < at + 16; ++i) {
        unsigned char b = static_cast<unsigned char>(packet[i]);
        text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
      }
      text += '\n';
    }
  }
  return text;
}

inline std::string slurp(std::string const& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Decodes each payload as `protocol` carried in UDP from and to `port`.
inline Decoded decodeUdp(std::vector<std::string> const& packets, uint16_t port, std::string const& protocol,
                         std::vector<std::string> const& fields) {
  Decoded d;
  if (!installed()) {
    d.error = "tshark or text2pcap is missing (scripts/setup installs them)";
    return d;
  }
  char dir[] = "/tmp/molvane-tshark-XXXXXX";
  if (!::mkdtemp(dir)) {
    d.error = "mkdtemp failed";
    return d;
  }
  std::string const base = dir;
  std::string const text = base + "/packets.txt", capture = base + "/packets.pcap", err = base + "/stderr.txt";
  {
    std::ofstream out(text);
    out << hexDump(packets);
  }
  std::string const p = std::to_string(port);
  int status = 0;
  run("text2pcap -q -u " + p + "," + p + " -4 127.0.0.1,127.0.0.1 " + text + " " + capture + " 2>" + err, status);
  if (status != 0) {
    d.error = "text2pcap failed: " + slurp(err);
  } else {
    std::string command = "tshark -r " + capture + " -d udp.port==" + p + "," + protocol +
                          " -T fields -E separator=/t -E occurrence=a -E aggregator='|'";
    for (std::string const& f : fields) command += " -e " + f;
    std::string out = run(command + " 2>" + err, status);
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
        d.error = "tshark gave " + std::to_string(d.rows.size()) + " rows for " + std::to_string(packets.size()) +
                  " packets";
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

// The same for packets held as byte vectors.
inline Decoded decodeUdp(std::vector<std::vector<uint8_t>> const& packets, uint16_t port, std::string const& protocol,
                         std::vector<std::string> const& fields) {
  std::vector<std::string> bytes;
  bytes.reserve(packets.size());
  for (std::vector<uint8_t> const& packet : packets) bytes.emplace_back(packet.begin(), packet.end());
  return decodeUdp(bytes, port, protocol, fields);
}

}  // namespace tshark

#endif
