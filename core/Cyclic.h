// Cyclic: a sequence number that runs 0..Max and wraps, as the 7-bit send and
// receive numbers of the link layers (Cyclic<unsigned int, 127u>). The window
// test is written a <= b <= c: true when b lies in the window that starts at a
// and runs forward to c, both ends included.
#ifndef MOLVANE_CORE_CYCLIC_H
#define MOLVANE_CORE_CYCLIC_H

template <class T, T Max>
class Cyclic {
  static_assert(T(Max + 1) > Max, "Max + 1 must fit in T");
  static constexpr T modulus = Max + 1;

 public:
  // (a, b) made by a <= b, waiting for its upper bound.
  class LessEqPair {
   public:
    LessEqPair(Cyclic a, Cyclic b) : a_(a), b_(b) {}
    // Forward distances from a, each reduced before they are compared.
    bool operator<=(Cyclic c) const { return c.from(a_) >= b_.from(a_); }

   private:
    Cyclic a_;
    Cyclic b_;
  };

  Cyclic() = default;
  Cyclic(T v) : v_(v % modulus) {}  // NOLINT: implicit by design

  operator T() const { return v_; }

  Cyclic& operator++() {
    v_ = v_ == Max ? 0 : v_ + 1;
    return *this;
  }
  Cyclic operator++(int) {
    Cyclic old = *this;
    ++*this;
    return old;
  }
  Cyclic& operator--() {
    v_ = v_ == 0 ? Max : v_ - 1;
    return *this;
  }

  Cyclic operator+(const Cyclic& x) const { return Cyclic(T((v_ + x.v_) % modulus)); }

  LessEqPair operator<=(Cyclic b) const { return LessEqPair(*this, b); }

 private:
  // (this - a) modulo the range.
  T from(Cyclic a) const { return T((v_ + modulus - a.v_) % modulus); }

  T v_ = 0;
};

#endif
