/*
 * Keeps the watchdog's state, its recent writes and two measures of how long it went unfed: the
 * longest gap and the list of bites. onWrite updates them from the time of each write. A bite in a
 * gap that is still open is found only when bites() is asked, so asking can itself add an entry or
 * lengthen the last one. Times are 32-bit milliseconds compared by unsigned difference.
 */
#include "sim/WatchdogModel.h"

#include "core/MuxTime.h"

namespace Sim {

WatchdogModel::WatchdogModel() : DeviceModel(kPath) {}

std::vector<std::string> WatchdogModel::texts() const {
  std::vector<std::string> out;
  for (const Write& w : writes_) out.push_back(w.text);
  return out;
}

std::string WatchdogModel::reading(const Request& r) const {
  if (r.kind != RequestKind::Write) return "";
  static const char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (uint8_t b : r.bytes) {
    // Quotes and backslashes get a backslash, and bytes outside printable ASCII two hex digits: a
    // newline becomes \x0a.
    if (b == '"' || b == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
    } else if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
    } else {
      out += "\\x";
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 15]);
    }
  }
  return out + "\"";
}

// A gap equal to the timeout is no bite. With the last write at 1000 and a timeout of 500, a check
// at 1700 adds 1500:700; another at 2000 finds openBite_ set and only lengthens the gap to 1000.
void WatchdogModel::checkBite(uint32_t now) {
  if (state_ != State::Started || timeout_ == 0 || now - last_ <= timeout_) return;
  if (openBite_) {
    bites_.back().gap = now - last_;
    return;
  }
  bites_.push_back(Bite{last_ + timeout_, now - last_});
  openBite_ = true;
}

const std::vector<WatchdogModel::Bite>& WatchdogModel::bites() {
  checkBite(Mux::milliseconds());
  return bites_;
}

std::vector<Property> WatchdogModel::properties() {
  std::vector<Property> out = DeviceModel::properties();
  out.push_back({"longest-gap", 1, 0,
                 [this](const Words& a) {
                   number(a[0], "ms", 0, 0);
                   restartLongestGap();
                 },
                 [this](const Words&) { return std::to_string(longestGap()); }});
  out.push_back({"timeout", 1, 0,
                 [this](const Words& a) { setTimeout(static_cast<uint32_t>(number(a[0], "ms", 0, 3600000))); },
                 [this](const Words&) { return std::to_string(timeout()); }});
  out.push_back({"bites", 0, 0, nullptr, [this](const Words&) {
                   std::string text;
                   for (const Bite& b : bites())
                     text += (text.empty() ? "" : " ") + std::to_string(b.when) + ":" + std::to_string(b.gap);
                   return text;
                 }});
  out.push_back({"state", 0, 0, nullptr,
                 [this](const Words&) { return std::string(state() == State::Started ? "started" : "stopped"); }});
  return out;
}

// Any bytes are taken; only "START" and "STOP" change the state.
ssize_t WatchdogModel::onWrite(OpenFile&, const uint8_t* data, size_t len) {
  Write w{std::string(reinterpret_cast<const char*>(data), len), Mux::milliseconds()};
  // The gap since the last write counts while started (START to STOP
  // included); modulo 2^32: the millisecond clock wraps.
  if (state_ == State::Started && w.when - last_ > longest_) longest_ = w.when - last_;
  // Must come before last_ and state_ change, since the gap now ending is judged by the old
  // values. Clearing openBite_ afterwards makes the next overlong gap a new entry.
  checkBite(w.when);
  openBite_ = false;
  last_ = w.when;
  if (w.text == "START") state_ = State::Started;
  if (w.text == "STOP") state_ = State::Stopped;
  writes_.push_back(std::move(w));
  // longest_ and bites_ are kept apart from this list, so bounding it loses neither.
  bound(writes_);
  return static_cast<ssize_t>(len);
}

}  // namespace Sim
