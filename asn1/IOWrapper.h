// The shared frame of the value-notation stream operators: a wrapper does the
// real reading or writing and do_it turns its outcome, or an exception thrown
// on the way, into the stream's state the way the standard stream operators
// do (the stream's exception mask decides what is thrown on).
#ifndef MOLVANE_ASN1_IOWRAPPER_H
#define MOLVANE_ASN1_IOWRAPPER_H

#include <ios>
#include <istream>
#include <new>
#include <ostream>

namespace ASN1 {

template <class CharT, class Traits = std::char_traits<CharT> >
class IOWrapper {
 public:
  typedef std::basic_ios<CharT, Traits> ios_type;

  virtual ~IOWrapper() {}
  virtual std::ios_base::iostate do_real_io() = 0;

  void do_it(ios_type& stream) {
    std::ios_base::iostate err = std::ios_base::goodbit;
    try {
      err = do_real_io();
    } catch (const std::bad_alloc&) {
      err |= std::ios_base::badbit;
      const std::ios_base::iostate mask = stream.exceptions();
      if (mask & std::ios_base::badbit) {
        set_quietly(stream, err);
        throw;
      }
      if (mask & std::ios_base::failbit) set_quietly(stream, err);
    } catch (...) {
      err |= std::ios_base::failbit;
      if (stream.exceptions() & std::ios_base::failbit) {
        set_quietly(stream, err);
        throw;
      }
    }
    if (err != std::ios_base::goodbit) stream.setstate(err);
  }

 private:
  static void set_quietly(ios_type& stream, std::ios_base::iostate err) {
    try {
      stream.setstate(err);
    } catch (const std::ios_base::failure&) {
    }
  }
};

// Writes one value through its print_on, inside the stream's output sentry.
template <class CharT, class Traits, class T>
class InserterWrapper : public IOWrapper<CharT, Traits> {
 public:
  InserterWrapper(std::basic_ostream<CharT, Traits>& os, const T& value) : os_(os), value_(value) {}

  std::ios_base::iostate do_real_io() override {
    typename std::basic_ostream<CharT, Traits>::sentry ok(os_);
    if (ok) return value_.print_on(os_);
    return std::ios_base::goodbit;
  }

 private:
  std::basic_ostream<CharT, Traits>& os_;
  const T& value_;
};

// Reads one value through its get_from, inside the stream's input sentry
// (which skips white space first).
template <class CharT, class Traits, class T>
class ExtractorWrapper : public IOWrapper<CharT, Traits> {
 public:
  ExtractorWrapper(std::basic_istream<CharT, Traits>& is, T& value) : is_(is), value_(value) {}

  std::ios_base::iostate do_real_io() override {
    typename std::basic_istream<CharT, Traits>::sentry ok(is_, false);
    if (ok) return value_.get_from(is_);
    return std::ios_base::goodbit;
  }

 private:
  std::basic_istream<CharT, Traits>& is_;
  T& value_;
};

template <class CharT, class Traits, class T>
std::basic_ostream<CharT, Traits>& g_inserter(std::basic_ostream<CharT, Traits>& os, const T& value) {
  if (os.rdstate() != std::ios_base::goodbit) return os;
  InserterWrapper<CharT, Traits, T> wrapper(os, value);
  wrapper.do_it(os);
  return os;
}

template <class CharT, class Traits, class T>
std::basic_istream<CharT, Traits>& g_extractor(std::basic_istream<CharT, Traits>& is, T& value) {
  if (is.rdstate() != std::ios_base::goodbit) return is;
  ExtractorWrapper<CharT, Traits, T> wrapper(is, value);
  wrapper.do_it(is);
  return is;
}

}  // namespace ASN1

#endif
