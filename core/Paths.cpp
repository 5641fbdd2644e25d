#include "core/Paths.h"

namespace Paths {
namespace {
std::string& rootFolder() {
  static std::string r;
  return r;
}
}  // namespace

void setRoot(const std::string& root) {
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (r == "/") r.clear();
  rootFolder() = r;
}

const std::string& root() { return rootFolder(); }

std::string resolve(const std::string& path) {
  const std::string& r = rootFolder();
  if (r.empty() || path.empty() || path[0] != '/') return path;
  return r + path;
}

}  // namespace Paths
