// Small helpers for writing log lines and status tables into any std::ostream:
// the object prefix of a log line (ext::header), quoted values (ext::quoted),
// hex dumps of byte ranges and numbers (ext::OutBufInHex,
// ext::OutUnsignedInHex), and a fixed-width ASCII table (ext::Table).
//
// Each manipulator is a small value written with operator<< in the statement
// that makes it; none keeps state between uses.
#ifndef MOLVANE_CORE_EXTFORMAT_H
#define MOLVANE_CORE_EXTFORMAT_H

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

class Measure;

namespace ext {

// The prefix of a log line: calls obj->PutHeader(os). Log lines on the
// standard streams start with Log::notice/error/debug (core/Log.h) instead.
template <class T>
class OutObjHeader {
 public:
  explicit OutObjHeader(T const* obj) : obj_(obj) {}
  void Put(std::ostream& os) const {
    if (obj_) obj_->PutHeader(os);
  }

 private:
  T const* obj_;
};

template <class T>
OutObjHeader<T> header(T const* obj) {
  return OutObjHeader<T>(obj);
}

template <class T>
std::ostream& operator<<(std::ostream& os, OutObjHeader<T> const& h) {
  h.Put(os);
  return os;
}

// A value between double quotes, written by its own operator<<, unescaped.
// Holds a reference: use it in the statement that makes it.
template <class T>
class OutQuoted {
 public:
  explicit OutQuoted(T const& value) : value_(value) {}
  void Put(std::ostream& os) const { os << '"' << value_ << '"'; }

 private:
  T const& value_;
};

template <class T>
OutQuoted<T> quoted(T const& value) {
  return OutQuoted<T>(value);
}

template <class T>
std::ostream& operator<<(std::ostream& os, OutQuoted<T> const& q) {
  q.Put(os);
  return os;
}

// Bytes [first, last) as uppercase hex pairs, each followed by a space.
class OutBufInHex {
 public:
  OutBufInHex(unsigned char const* first, unsigned char const* last) : first_(first), last_(last) {}
  void Put(std::ostream& os) const;

 private:
  unsigned char const* first_;
  unsigned char const* last_;
};

std::ostream& operator<<(std::ostream& os, OutBufInHex const& h);

// "0x" and the value in uppercase hex, zero-padded to at least width digits.
class OutUnsignedInHex {
 public:
  OutUnsignedInHex(uint32_t value, int width) : value_(value), width_(width) {}
  void Put(std::ostream& os) const;

 private:
  uint32_t value_;
  int width_;
};

std::ostream& operator<<(std::ostream& os, OutUnsignedInHex const& h);

// A fixed-width ASCII table. Cells are centred in their column; a cell wider
// than its column is printed whole and widens that row.
//
// A row is written in one statement through a Sentry, which collects the text
// of one cell at a time; ext::nextrow hands the cell to the table. When the
// statement ends the Sentry completes a started row with blank cells; text
// written after the last ext::nextrow is dropped.
//
//   ext::Table t(10, 6);
//   out << t << ext::delimeter;
//   out << t << ext::beginrow << "name" << ext::nextrow << "fd" << ext::nextrow << ext::delimeter;
//   out << t << ext::beginrow << name << ext::nextrow << fd << ext::nextrow;
//   out << t << ext::delimeter;
class Table {
 public:
  class Sentry {
   public:
    Sentry(std::ostream& os, Table& table) : os_(os), table_(table) {}
    ~Sentry();
    Sentry(Sentry const&) = delete;
    Sentry& operator=(Sentry const&) = delete;

    // Hands the cell text collected so far to the table and empties the cell.
    void row() const;

    std::ostream& cell() const { return cell_; }
    std::ostream& stream() const { return os_; }
    Table& table() const { return table_; }

   private:
    std::ostream& os_;
    Table& table_;
    mutable std::ostringstream cell_;
  };

  Table() { init(); }
  explicit Table(int w1);
  Table(int w1, int w2);
  Table(int w1, int w2, int w3);
  Table(int w1, int w2, int w3, int w4);
  Table(int w1, int w2, int w3, int w4, int w5);
  Table(int w1, int w2, int w3, int w4, int w5, int w6);
  Table(int w1, int w2, int w3, int w4, int w5, int w6, int w7);

  // Appends a column on the right.
  void add(int width) { widths_.push_back(width); }
  void init() { resetrow(); }
  void resetrow() {
    column_ = 0;
    inRow_ = false;
  }

  // Prints one cell in the current column; beyond the last column the text
  // is dropped.
  void row(std::ostream& os, std::string const& text);
  // Completes a started row with blank cells.
  void finalize(std::ostream& os);
  // finalize, then a border line "+---+--+".
  void delimeter(std::ostream& os);
  // finalize, then an empty line "|   |  |".
  void gap(std::ostream& os);

  std::vector<int> const& widths() const { return widths_; }
  uint32_t column() const { return column_; }
  bool inRow() const { return inRow_; }

 private:
  void line(std::ostream& os, char edge, char fill);

  std::vector<int> widths_;
  uint32_t column_ = 0;
  bool inRow_ = false;
};

// Starts a Sentry for one statement: out << table << ...
Table::Sentry operator<<(std::ostream& os, Table& table);

using SentryManip = Table::Sentry const& (*)(Table::Sentry const&);

// Ends the current cell; what follows goes into the next column.
Table::Sentry const& nextrow(Table::Sentry const& s);
// Starts a new row (a row left incomplete in this statement is completed first).
Table::Sentry const& beginrow(Table::Sentry const& s);
// Prints a border line.
Table::Sentry const& delimeter(Table::Sentry const& s);

Table::Sentry const& operator<<(Table::Sentry const& s, SentryManip m);
Table::Sentry const& operator<<(Table::Sentry const& s, char const* text);
Table::Sentry const& operator<<(Table::Sentry const& s, std::string const& text);
Table::Sentry const& operator<<(Table::Sentry const& s, char c);
Table::Sentry const& operator<<(Table::Sentry const& s, int value);
Table::Sentry const& operator<<(Table::Sentry const& s, unsigned int value);
Table::Sentry const& operator<<(Table::Sentry const& s, Measure const& m);

}  // namespace ext

#endif
