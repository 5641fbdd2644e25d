// The event loop's part of the status dump (SIGUSR2).
#include <ostream>

#include "core/ExtFormat.h"
#include "core/Multiplexer.h"
#include "core/Profile.h"

std::string PollEventAsText(short events) {
  static const struct {
    unsigned bit;
    const char* name;
  } kBits[] = {
      {0x001, "POLLIN"},     {0x002, "POLLPRI"},    {0x004, "POLLOUT"},    {0x008, "POLLERR"},
      {0x010, "POLLHUP"},    {0x020, "POLLNVAL"},   {0x040, "POLLRDNORM"}, {0x080, "POLLRDBAND"},
      {0x100, "POLLWRNORM"}, {0x200, "POLLWRBAND"}, {0x400, "POLLMSG"},
  };
  // Widening by way of unsigned short keeps a negative value from spreading its sign into the
  // upper bits. Bits that have no entry in the table add nothing to the text, and names come out
  // in table order: 0x009 gives "POLLIN|POLLERR".
  const unsigned bits = static_cast<unsigned short>(events);
  std::string text;
  for (const auto& b : kBits) {
    if (!(bits & b.bit)) continue;
    if (!text.empty()) text += '|';
    text += b.name;
  }
  return text;
}

void Multiplexer::dump(std::ostream& out) const {
  out << "dpc transition measurement (min/max/cur/counter): ";
  dpcMeasure_.put(out);
  out << std::endl;
  out << "event transition measurement (min/max/cur/counter): ";
  eventMeasure_.put(out);
  out << std::endl;
  out << "timer transition measurement (min/max/cur/counter): ";
  timerMeasure_.put(out);
  out << std::endl;
  Profile::dump(out);

  ext::Table table(40, 30, 10, 10, 5, 60);
  out << table << ext::delimeter;
  out << table << ext::beginrow << "name" << ext::nextrow << "events" << ext::nextrow << "count" << ext::nextrow
      << "handler" << ext::nextrow << "fd" << ext::nextrow << "measure" << ext::nextrow << ext::delimeter;
  // The walk covers the watched, serviced and new lists, so a dump requested from inside a
  // callback still finds handlers that the current pass has moved off the watched list.
  for_each_handler([&](const EventHandler* h) {
    if (!h->is_named()) return;
    // Being named is not enough for a row: the count, descriptor and measurement cells are read
    // through Event. A handler derived directly from EventHandler, such as the Relay in
    // core/OutputRelay.cpp, fails the cast and is left out.
    const Event* e = dynamic_cast<const Event*>(h);
    if (!e) return;
    out << table << ext::beginrow << e->event_name() << ext::nextrow << PollEventAsText(e->events()) << ext::nextrow
        << e->count() << ext::nextrow << (e->is_bound() ? "attached" : "unattached") << ext::nextrow
        << e->descriptor().get() << ext::nextrow << e->measure() << ext::nextrow;
  });
  out << table << ext::delimeter;
  out << std::endl;
}
