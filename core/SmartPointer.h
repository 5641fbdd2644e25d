// Smart_pointer: intrusive counted pointer. The count lives in the pointee;
// the pointee type supplies two functions found by argument-dependent lookup:
//   void smart_pointer_add_ref(T*);   // count + 1
//   void smart_pointer_release(T*);   // count - 1 when above 0, and what
//                                     // happens to the pointee at 0
// A null dereference is a programming error: "SMART POINTER ASSERTION!" on the
// log stream and std::terminate.
#ifndef MOLVANE_CORE_SMARTPOINTER_H
#define MOLVANE_CORE_SMARTPOINTER_H

[[noreturn]] void SmartPtrAssertion();
[[noreturn]] void SharedPtrAssertion();

template <class T>
class Smart_pointer {
 public:
  Smart_pointer() = default;
  Smart_pointer(T* p) : p_(p) {  // NOLINT: implicit by design
    if (p_) smart_pointer_add_ref(p_);
  }
  Smart_pointer(const Smart_pointer& o) : p_(o.p_) {
    if (p_) smart_pointer_add_ref(p_);
  }
  Smart_pointer(Smart_pointer&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~Smart_pointer() { release(); }

  Smart_pointer& operator=(const Smart_pointer& o) {
    if (o.p_) smart_pointer_add_ref(o.p_);
    release();
    p_ = o.p_;
    return *this;
  }
  Smart_pointer& operator=(Smart_pointer&& o) noexcept {
    if (this != &o) {
      release();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  Smart_pointer& operator=(T* p) {
    if (p) smart_pointer_add_ref(p);
    release();
    p_ = p;
    return *this;
  }

  T* operator->() const {
    if (!p_) SmartPtrAssertion();
    return p_;
  }
  T& operator*() const {
    if (!p_) SmartPtrAssertion();
    return *p_;
  }
  T* get() const { return p_; }
  bool is_null() const { return p_ == nullptr; }
  explicit operator bool() const { return p_ != nullptr; }

  // Lets go of the pointee; the handle becomes null.
  void release() {
    T* p = p_;
    p_ = nullptr;
    if (p) smart_pointer_release(p);
  }

 protected:
  T* p_ = nullptr;
};

#endif
