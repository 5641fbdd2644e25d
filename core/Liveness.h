// Liveness: lets a member function that calls out (a client callback, which
// may delete the object) learn whether its object survived the call. The
// object holds a Liveness member; the function takes a Watch of it before
// calling out and checks the Watch before touching any member again:
//
//   const Liveness::Watch alive(liveness_);
//   client_->on_something();
//   if (!alive) return;
#ifndef MOLVANE_CORE_LIVENESS_H
#define MOLVANE_CORE_LIVENESS_H

#include <memory>

class Liveness {
 public:
  class Watch {
   public:
    explicit Watch(const Liveness& of) : token_(of.token_) {}
    // Whether the object that held the Liveness still exists.
    explicit operator bool() const { return !token_.expired(); }

   private:
    std::weak_ptr<const char> token_;
  };

  Liveness() : token_(std::make_shared<const char>('\0')) {}
  // A copy belongs to another object: it gets a token of its own.
  Liveness(const Liveness&) : Liveness() {}
  Liveness& operator=(const Liveness&) { return *this; }

 private:
  std::shared_ptr<const char> token_;
};

#endif
