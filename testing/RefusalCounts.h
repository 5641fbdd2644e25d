// What a daemon's log says of a slot's refused commands: the lines kept to
// a budget, the rest counted in "<n> more refusals not logged" lines.
#ifndef MOLVANE_TESTING_REFUSALCOUNTS_H
#define MOLVANE_TESTING_REFUSALCOUNTS_H

#include <string>

namespace systest {

// The numbers of the "<n> more refusals not logged" lines in text, summed.
inline unsigned long notLogged(const std::string& text) {
  static const std::string kMore = " more refusals not logged";
  unsigned long sum = 0;
  for (size_t at = text.find(kMore); at != std::string::npos; at = text.find(kMore, at + 1)) {
    size_t from = at;
    while (from > 0 && text[from - 1] >= '0' && text[from - 1] <= '9') --from;
    if (from < at) sum += std::stoul(text.substr(from, at - from));
  }
  return sum;
}

}  // namespace systest

#endif
