// Trace::Block: writes "Enter <name>" when a scope starts and "Leave <name>"
// when it ends, when its trace switch is on.
//
//   Trace::Block trace(traces.hdlc, "HDLC::Receive", std::clog);
#ifndef MOLVANE_CORE_TRACEBLOCK_H
#define MOLVANE_CORE_TRACEBLOCK_H

#include <ostream>

namespace Trace {

class Block {
 public:
  Block(bool enabled, char const* name, std::ostream& os) : enabled_(enabled), name_(name ? name : ""), os_(&os) {
    if (enabled_) *os_ << "Enter " << name_ << '\n';
  }
  ~Block() {
    if (enabled_) *os_ << "Leave " << name_ << '\n';
  }
  Block(Block const&) = delete;
  Block& operator=(Block const&) = delete;

 private:
  bool enabled_;
  char const* name_;
  std::ostream* os_;
};

}  // namespace Trace

#endif
