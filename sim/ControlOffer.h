// ControlOffer: what a device model offers the sim control socket beyond the
// commands every model answers (log, fail, raise, ...): properties a test
// sets and reads ("set <path> <name> ...", "get <path> <name> ..."), and
// commands of its own that raise the device's events ("receive <path> ...",
// "hangup <path> ..."). A model lists them in DeviceModel::properties() and
// DeviceModel::commands(); the control socket finds them there by name.
//
// The word readers refuse a bad word by throwing Refused; its text is the
// reason the control socket answers ("error <reason>").
#ifndef MOLVANE_SIM_CONTROLOFFER_H
#define MOLVANE_SIM_CONTROLOFFER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Sim {

using Words = std::vector<std::string>;

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A number, decimal or 0x-prefixed hexadecimal ("bad <what> '<text>'").
long long number(const std::string& text, const char* what);
// The same within [low, high] ("<what> out of range '<text>'").
long long number(const std::string& text, const char* what, long long low, long long high);
// 1/on/true/yes or 0/off/false/no.
bool flag(const std::string& text);
// Hex digits, ':' and '.' between bytes ignored.
std::vector<uint8_t> hexBytes(const std::string& text);

// The longest data line a property answers: it is built in one pass of the
// loop the daemon may share, so a longer answer is refused.
constexpr size_t kAnswerTextLimit = size_t{1} << 20;
// The length of "<when>:<hex of octets>", a written frame's text.
size_t stampedHexSize(uint32_t when, size_t octets);
// The length of the frames of list (each with `when` and `bytes`) that
// keep takes, as such texts joined by blanks.
template <class List, class Keep>
size_t stampedHexSize(const List& list, Keep keep) {
  size_t size = 0;
  for (const auto& f : list)
    if (keep(f)) size += (size ? 1 : 0) + stampedHexSize(f.when, f.bytes.size());
  return size;
}
// Refuses an answer of size characters past kAnswerTextLimit: "<what> would
// answer N characters, more than L" and, when given, ": <instead>".
void refuseLongAnswer(size_t size, const std::string& what, const std::string& instead = "");

// "set <path> <name> <setArgs words>" and "get <path> <name> <getArgs
// words>" (one data line); either may be missing.
struct Property {
  std::string name;
  size_t setArgs = 0;
  size_t getArgs = 0;
  std::function<void(const Words&)> set;
  std::function<std::string(const Words&)> get;
};

// "<name> <path> <args words>"; run returns the data lines.
struct Command {
  std::string name;
  size_t args = 0;
  std::string usage;    // "hangup <path> <channel>"
  std::string lacking;  // why a model without it refuses it: "cannot hang up"
  std::function<std::vector<std::string>(const Words&)> run;
};

}  // namespace Sim

#endif
