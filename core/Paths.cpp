/*
 * Puts absolute paths under an optional root, checks outside names and remaps ports; the root and
 * the port map live in function-local statics, so they exist from first use, even during static
 * initialisation.
 */
#include "core/Paths.h"

#include <climits>
#include <map>

namespace Paths {
namespace {
std::string& rootFolder() {
  static std::string r;
  return r;
}
std::map<uint16_t, uint16_t>& movedPorts() {
  static std::map<uint16_t, uint16_t> m;
  return m;
}
}  // namespace

void setRoot(const std::string& root) {
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  // A root of "/" counts as none; otherwise resolve would turn /dev/log into //dev/log.
  if (r == "/") r.clear();
  rootFolder() = r;
}

const std::string& root() { return rootFolder(); }

std::string resolve(const std::string& path) {
  const std::string& r = rootFolder();
  if (r.empty() || path.empty() || path[0] != '/') return path;
  return r + path;
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.size() <= NAME_MAX;
}

std::string printable(std::string name) {
  for (char& c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return name;
}

void movePort(uint16_t fixed, uint16_t to) { movedPorts()[fixed] = to; }

uint16_t port(uint16_t fixed) {
  auto it = movedPorts().find(fixed);
  // A port moved to 0 gives 0, not its fixed number.
  return it == movedPorts().end() ? fixed : it->second;
}

}  // namespace Paths
