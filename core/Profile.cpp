/*
 * Keeps live points on an intrusive list, linked and unlinked by their own lifetimes.
 */
#include "core/Profile.h"

#include <ostream>

Profile::Point* Profile::mRoot = nullptr;

Profile::Point::Point(char const* name) : next_(mRoot), name_(name) { mRoot = this; }

Profile::Point::~Point() {
  // link holds the address of the pointer leading here, so removing the head updates mRoot itself.
  for (Point** link = &mRoot; *link; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
}

void Profile::Point::put(std::ostream& os) const {
  os << '[' << (name_ ? name_ : "") << "]: ";
  measure_.put(os);
}

void Profile::dump(std::ostream& os) {
  for (Point const* p = mRoot; p; p = p->next()) {
    p->put(os);
    os << '\n';
  }
}
