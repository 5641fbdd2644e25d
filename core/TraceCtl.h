// TraceCtl: the trace switches that turn on extra log lines elsewhere in the
// daemon. The one instance, traces, starts with every switch off and is set
// once at start-up from the configuration section "traces"; the code that
// writes the extra lines reads the switches directly.
#ifndef MOLVANE_CORE_TRACECTL_H
#define MOLVANE_CORE_TRACECTL_H

namespace IniFile {
class Section;
class SubSection;
}  // namespace IniFile

class TraceCtl {
 public:
  constexpr TraceCtl() = default;

  // Every occurrence of the section in file order.
  void Configure(IniFile::Section& section);
  // One occurrence; bad values and repeated keys are reported on the error
  // stream ("traces: ...") and leave their switch as it was.
  void Configure(IniFile::SubSection& sub);

  bool hdlc = false;        // "signalling.hdlc": HDLC channels and the HDLC link slot
  bool vozuza = false;      // "signalling.vozuza"
  bool events = false;      // "signalling.events": DSP events
  bool monitoring = false;  // "monitoring.internal": the monitoring service
};

extern TraceCtl traces;

#endif
