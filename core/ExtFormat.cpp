/*
 * Formats bytes and numbers as hex and lays out centred table rows. In a table statement the
 * Sentry gathers one cell's text, nextrow passes it to Table::row, and column_ and inRow_ record
 * how far the row has come. A border, a gap or the end of the statement first completes a started
 * row. A full row leaves column_ past the last column, so beginrow must come before the next row's
 * cells or they are dropped.
 */
#include "core/ExtFormat.h"

#include <algorithm>
#include <iomanip>

#include "core/Measure.h"

namespace ext {

namespace {

void putRepeated(std::ostream& os, char c, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) os.put(c);
}

// A negative width becomes 0; the cast alone would make it a huge count.
std::size_t columnWidth(int w) { return w > 0 ? static_cast<std::size_t>(w) : 0u; }

// Hex output independent of whatever the caller left on the stream.
constexpr std::ios_base::fmtflags kHexFlags = std::ios_base::hex | std::ios_base::uppercase | std::ios_base::right;

}  // namespace

void OutBufInHex::Put(std::ostream& os) const {
  std::ios_base::fmtflags saved = os.flags();
  // Replaces the flags outright, so showbase or left alignment set by the caller cannot alter the
  // digits. They are restored afterwards, but the fill character ends as a space whatever it was.
  os.flags(kHexFlags);
  os.fill('0');
  for (unsigned char const* p = first_; p < last_; ++p) {
    // The cast prints a number instead of a character, and setw lasts for one output only, so each
    // byte sets it again.
    os << std::setw(2) << static_cast<unsigned>(*p) << ' ';
  }
  os.flags(saved);
  os.fill(' ');
}

std::ostream& operator<<(std::ostream& os, OutBufInHex const& h) {
  h.Put(os);
  return os;
}

void OutUnsignedInHex::Put(std::ostream& os) const {
  std::ios_base::fmtflags saved = os.flags();
  os << "0x";
  os.flags(kHexFlags);
  os.fill('0');
  // The width counts digits without the prefix: 31 with width 4 gives 0x001F, with width 1 it
  // gives 0x1F.
  os << std::setw(std::max(width_, 0)) << value_;
  os.flags(saved);
  os.fill(' ');
}

std::ostream& operator<<(std::ostream& os, OutUnsignedInHex const& h) {
  h.Put(os);
  return os;
}

// Table

Table::Table(int w1) {
  add(w1);
  init();
}

Table::Table(int w1, int w2) : Table(w1) { add(w2); }

Table::Table(int w1, int w2, int w3) : Table(w1, w2) { add(w3); }

Table::Table(int w1, int w2, int w3, int w4) : Table(w1, w2, w3) { add(w4); }

Table::Table(int w1, int w2, int w3, int w4, int w5) : Table(w1, w2, w3, w4) { add(w5); }

Table::Table(int w1, int w2, int w3, int w4, int w5, int w6) : Table(w1, w2, w3, w4, w5) { add(w6); }

Table::Table(int w1, int w2, int w3, int w4, int w5, int w6, int w7) : Table(w1, w2, w3, w4, w5, w6) {
  add(w7);
}

void Table::row(std::ostream& os, std::string const& text) {
  if (column_ >= widths_.size()) return;
  inRow_ = true;
  std::size_t w = columnWidth(widths_[column_]);
  // Capped at the column width so the unsigned subtractions below cannot wrap; a longer text gets
  // no padding.
  std::size_t n = std::min(text.size(), w);
  os.put('|');
  putRepeated(os, ' ', (w - n) / 2);
  os.write(text.data(), static_cast<std::streamsize>(text.size()));
  // An odd space goes to the right: 7 characters in a width of 10 get 1 before and 2 after.
  putRepeated(os, ' ', (w - n + 1) / 2);
  if (++column_ == widths_.size()) {
    os << "|\n";
    inRow_ = false;
  }
}

void Table::finalize(std::ostream& os) {
  if (!inRow_) return;
  while (column_ < widths_.size()) row(os, " ");
}

void Table::line(std::ostream& os, char edge, char fill) {
  finalize(os);
  if (widths_.empty()) return;
  for (int w : widths_) {
    os.put(edge);
    putRepeated(os, fill, columnWidth(w));
  }
  os.put(edge);
  os.put('\n');
}

void Table::delimeter(std::ostream& os) { line(os, '+', '-'); }

void Table::gap(std::ostream& os) { line(os, '|', ' '); }

// Sentry

Table::Sentry::~Sentry() {
  try {
    table_.finalize(os_);
  } catch (...) {
    // A stream that throws must not take the program down from a destructor.
  }
}

void Table::Sentry::row() const {
  table_.row(os_, cell_.str());
  cell_.str(std::string());
}

// Sentry can be neither copied nor moved, so this relies on C++17 building the result in place.
Table::Sentry operator<<(std::ostream& os, Table& table) { return Table::Sentry(os, table); }

Table::Sentry const& nextrow(Table::Sentry const& s) {
  s.row();
  return s;
}

Table::Sentry const& beginrow(Table::Sentry const& s) {
  s.table().finalize(s.stream());
  // Must follow finalize, which fills the row from column_; resetting first would leave the old
  // row unfinished.
  s.table().resetrow();
  return s;
}

Table::Sentry const& delimeter(Table::Sentry const& s) {
  s.table().delimeter(s.stream());
  return s;
}

Table::Sentry const& operator<<(Table::Sentry const& s, SentryManip m) { return m(s); }

Table::Sentry const& operator<<(Table::Sentry const& s, char const* text) {
  if (text) s.cell() << text;
  return s;
}

Table::Sentry const& operator<<(Table::Sentry const& s, std::string const& text) {
  s.cell() << text;
  return s;
}

Table::Sentry const& operator<<(Table::Sentry const& s, char c) {
  s.cell() << c;
  return s;
}

Table::Sentry const& operator<<(Table::Sentry const& s, int value) {
  s.cell() << value;
  return s;
}

Table::Sentry const& operator<<(Table::Sentry const& s, unsigned int value) {
  s.cell() << value;
  return s;
}

Table::Sentry const& operator<<(Table::Sentry const& s, Measure const& m) {
  m.put(s.cell());
  return s;
}

}  // namespace ext
