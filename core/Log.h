// The one form of a log line written by an object with a prefix of its own:
// the helper picks the stream by the line's kind and writes the object's
// PutHeader prefix; the statement goes on with the line's text.
//
//   Log::error(*this) << "device open error" << std::endl;
//
// notice goes to std::cout, error to std::cerr and debug (progress and
// traces) to std::clog; the daemon gives each stream its syslog priority.
// Lines of code without an object prefix write to the streams directly.
#ifndef MOLVANE_CORE_LOG_H
#define MOLVANE_CORE_LOG_H

#include <iostream>

namespace Log {

// The stream after obj's prefix.
template <class T>
std::ostream& line(std::ostream& os, const T& obj) {
  obj.PutHeader(os);
  return os;
}

template <class T>
std::ostream& notice(const T& obj) {
  return line(std::cout, obj);
}

template <class T>
std::ostream& error(const T& obj) {
  return line(std::cerr, obj);
}

template <class T>
std::ostream& debug(const T& obj) {
  return line(std::clog, obj);
}

}  // namespace Log

#endif
