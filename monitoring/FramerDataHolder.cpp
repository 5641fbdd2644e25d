/*
 * Turns the text of a framer's driver file into fields and tells whether anything changed.
 * setFramerStatus cuts the bytes into lines and tries each label on each line; the helpers compare
 * the parsed value with the field before storing it. A field whose label does not appear keeps its
 * last value, so a partial text resets nothing.
 */
#include "monitoring/FramerDataHolder.h"

#include <algorithm>
#include <cstdlib>

#include "asn1/schema/TERM.h"

namespace {

char const kState[] = "Current state           : ";
char const kLossOfSignal[] = "Loss of Signal          : ";
char const kLossOfFrame[] = "Loss of Frame Alignment : ";
char const kSlipNegative[] = "Receive Slip Negative   : ";
char const kSlipPositive[] = "Receive Slip Positive   : ";

// The rest of line after label, when line holds it.
bool valueOf(std::string const& line, char const* label, std::string& value) {
  // The label counts with its padding and trailing space, so a differently aligned line is passed
  // over; the value is taken untrimmed.
  std::string::size_type at = line.find(label);
  if (at == std::string::npos) return false;
  value = line.substr(at + std::char_traits<char>::length(label));
  return true;
}

bool setFlag(bool& field, std::string const& value) {
  // Anything but exactly "yes" is stored as false.
  bool flag = value == "yes";
  if (flag == field) return false;
  field = flag;
  return true;
}

bool setCount(int& field, std::string const& value) {
  // Text without leading digits gives 0.
  int count = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
  if (count == field) return false;
  field = count;
  return true;
}

}  // namespace

FramerDataHolder::FramerDataHolder(int index, std::string const& path) : index(index), path(path) {}

FramerDataHolder::~FramerDataHolder() = default;

bool FramerDataHolder::setFramerStatus(std::vector<unsigned char>& data) {
  auto end = std::find(data.begin(), data.end(), 0);
  std::string text(data.begin(), end);
  bool changed = false;
  std::string::size_type start = 0;
  while (start <= text.size()) {
    std::string::size_type lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(start, lf - start);
    // A last line without line feed ends at text.size(), so start passes the size and the loop
    // stops: "a\nb" gives lines at 0 and 2, then start is 4.
    start = lf + 1;
    std::string value;
    if (valueOf(line, kState, value) && value != state) {
      state = value;
      connected = state != "No Carrier";
      changed = true;
    }
    if (valueOf(line, kLossOfSignal, value)) changed |= setFlag(lossOfSignal, value);
    if (valueOf(line, kLossOfFrame, value)) changed |= setFlag(lossOfFrameAlignment, value);
    if (valueOf(line, kSlipNegative, value)) changed |= setCount(slipNegative, value);
    if (valueOf(line, kSlipPositive, value)) changed |= setCount(slipPositive, value);
  }
  return changed;
}

std::string host2str(TERM::HostAddress const& host) { return host.get_iaddr(); }
