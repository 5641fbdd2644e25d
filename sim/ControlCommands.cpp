/*
 * Turns one line of text into calls on the board's models, the files under its root or the loop's
 * clock, and the outcome into a reply. start splits the line and handles the commands that need no
 * model, then looks up the model named by the second word and picks the action by the first.
 * Helpers refuse bad input by throwing, and start turns that into an error reply, so its callers
 * see no exception derived from std::exception. A request log is not copied into the reply at once
 * but left to a function in it, which execute runs to its end and a caller of start can run piece
 * by piece.
 */
#include "sim/ControlCommands.h"

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "core/Hex.h"
#include "core/Paths.h"
#include "sim/Board.h"
#include "sim/BoardFiles.h"
#include "sim/LoopClock.h"

namespace Sim {
namespace {

// Runs of blanks count as one separator, so no word is ever empty, and a blank line gives no words
// at all.
Words split(const std::string& line) {
  Words out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// The count includes the command word itself: "clear <path>" needs 2.
void need(const Words& w, size_t count, const char* usage) {
  if (w.size() != count) throw Refused(std::string("usage: ") + usage);
}

const struct {
  const char* name;
  int value;
} kErrnos[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},       {"EINTR", EINTR},           {"EIO", EIO},       {"ENXIO", ENXIO},
    {"EBADF", EBADF},   {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM},         {"EACCES", EACCES}, {"EFAULT", EFAULT},
    {"EBUSY", EBUSY},   {"EEXIST", EEXIST},       {"ENODEV", ENODEV},         {"EINVAL", EINVAL}, {"ENFILE", ENFILE},
    {"EMFILE", EMFILE}, {"ENOTTY", ENOTTY},       {"ENOSPC", ENOSPC},         {"EPIPE", EPIPE},   {"ERANGE", ERANGE},
    {"ENOSYS", ENOSYS}, {"ETIMEDOUT", ETIMEDOUT}, {"ECONNRESET", ECONNRESET},
};

int errnoArgument(const std::string& text) {
  int err = ControlCommands::errnoValue(text);
  if (err <= 0) throw Refused("bad errno '" + text + "'");
  return err;
}

// On false, kind stays unset; the caller must not use it and takes the word as a request number
// instead.
bool kindOf(const std::string& text, RequestKind& kind) {
  static const RequestKind kinds[] = {RequestKind::Open, RequestKind::Ioctl, RequestKind::Read, RequestKind::Write,
                                      RequestKind::Close};
  for (RequestKind k : kinds)
    if (text == toString(k)) {
      kind = k;
      return true;
    }
  return false;
}

// The commands every model answers; models add their own (commands()).
const char* const kHelp[] = {
    "help",
    "models",
    "log <path> [<from>]",
    "clear <path>",
    "files <path>",
    "raise <path> <hex> [<file>]",
    "raise-fields <path> <value>... [file <file>]",
    "fail <path> open|ioctl|read|write|close|<request> <errno> [w<k>=<value>...]",
    "return <path> [<request> <value> [w<k>=<value>...]|<value>]",
    "empty <path> <file>",
    "pollerr <path> <file> on|off",
    "write-error <path> <file> <errno>|off",
    "hold <path> <file> [<ms>]",
    "release <path> <file>",
    "pace <path> <octets per second>",
    "set <path> <property> <args...>",
    "get <path> <property> [<args...>]",
    "file-write <path> <hex>|-",
    "file-read <path>",
    "file-remove <path>",
    "process-start <pid> <name>",
    "process-end <pid>",
    "clock [hold|run|advance <ms>]",
};

// "w<k>=<value>" words: the ioctl record's 32-bit word k must hold value.
void aimWords(const Words& w, size_t from, Aim& aim) {
  for (size_t i = from; i < w.size(); ++i) {
    const size_t eq = w[i].find('=');
    // The shortest valid word has four characters, as in "w0=5"; eq below 2 would mean that no
    // digit stands between the 'w' and the '='.
    if (w[i].size() < 4 || w[i][0] != 'w' || eq == std::string::npos || eq < 2)
      throw Refused("bad field '" + w[i] + "' (w<k>=<value>)");
    const size_t k = static_cast<size_t>(number(w[i].substr(1, eq - 1), "word", 0, 1023));
    // The range spans both signed and unsigned 32-bit values, as both end up as the same bits:
    // "w2=-1" and "w2=0xFFFFFFFF" each ask for 0xFFFFFFFF in word 2.
    const long long v = number(w[i].substr(eq + 1), "value", -0x80000000ll, 0xFFFFFFFFll);
    aim.words.emplace_back(k, static_cast<uint32_t>(v));
  }
}

// The device's event record from the field values w[from..end), in the
// board's big-endian layout; fields not given are 0.
std::vector<uint8_t> fieldRecord(const DeviceModel& model, const Words& w, size_t from, size_t end) {
  // The model gives the width of each field in bytes, in record order. The whole record is built
  // even when fewer values are given, but at least one is required.
  const std::vector<unsigned> fields = model.recordFields();
  if (fields.empty()) throw Refused("no record fields for " + w[1]);
  if (end <= from) throw Refused("usage: raise-fields <path> <value>... [file <file>]");
  if (end - from > fields.size())
    throw Refused("the record has " + std::to_string(fields.size()) + " fields, not " + std::to_string(end - from));
  std::vector<uint8_t> record;
  for (size_t i = 0; i < fields.size(); ++i) {
    const unsigned width = fields[i];
    // A field narrower than four bytes takes only what fits, unsigned: width 2 gives (1 << 16) - 1
    // = 65535. From four bytes on, the value is limited to 32 bits, signed or unsigned.
    const long long high = width >= 4 ? 0xFFFFFFFFll : (1ll << (8 * width)) - 1;
    const long long low = width >= 4 ? -0x80000000ll : 0;
    const uint32_t v = from + i < end ? static_cast<uint32_t>(number(w[from + i], "value", low, high)) : 0;
    // The highest byte goes first: 0x0102 in a field of width 2 becomes 01 02. In a wider field
    // the bytes above the fourth are written as 0, because shifting a 32-bit value by 32 or more
    // is undefined.
    for (unsigned b = width; b-- > 0;) record.push_back(b < 4 ? static_cast<uint8_t>(v >> (8 * b)) : 0);
  }
  return record;
}

uint64_t fileNumber(const std::string& w) {
  return static_cast<uint64_t>(number(w, "file", 0, 0x7FFFFFFFFFFFFFFFll));
}

// Compares with the first word of each help line, so "log" matches "log <path> [<from>]". A new
// common command therefore needs its line in kHelp, or start treats it as a model's own.
bool common(const std::string& cmd) {
  for (const char* h : kHelp)
    if (split(h)[0] == cmd) return true;
  return false;
}

// The board's files in the root (BoardFiles.h): "-" writes an empty file.
void boardFileCommand(const Words& w, ControlCommands::Reply& reply) {
  const std::string& cmd = w[0];
  const std::string& root = Paths::root();
  // With an empty root the board path would be used as it stands, and the command would change the
  // host's own files.
  if (root.empty()) throw Refused("no board root");
  if (cmd == "file-write") {
    need(w, 3, "file-write <path> <hex>|-");
    std::vector<uint8_t> bytes;
    if (w[2] != "-") bytes = hexBytes(w[2]);
    writeBoardFile(root, w[1], std::string(bytes.begin(), bytes.end()));
  } else if (cmd == "file-read") {
    need(w, 2, "file-read <path>");
    std::string text = readBoardFile(root, w[1]);
    // As hex, the content stays one data line even when it holds line ends, which would otherwise
    // break up the answer.
    reply.lines.push_back(ext::hexOf(text.data(), text.size()));
  } else if (cmd == "file-remove") {
    need(w, 2, "file-remove <path>");
    removeBoardFile(root, w[1]);
  } else if (cmd == "process-start") {
    need(w, 3, "process-start <pid> <name>");
    startProcess(root, static_cast<int>(number(w[1], "pid", 1, 0x7FFFFFFF)), w[2]);
  } else if (cmd == "process-end") {
    need(w, 2, "process-end <pid>");
    endProcess(root, static_cast<int>(number(w[1], "pid", 1, 0x7FFFFFFF)));
  } else {
    // start sends every word beginning with "file-" or "process-" here, so a model's own command
    // must not begin that way: it would be refused before its model is looked up.
    throw Refused("unknown command '" + cmd + "'");
  }
}

}  // namespace

// Only lines goes into the text. A reply that still has its more function must be drained first,
// as execute does.
std::string ControlCommands::Reply::text() const {
  std::string out = ok ? "ok\n" : "error " + error + "\n";
  for (const std::string& l : lines) out += l + "\n";
  return out + ".\n";
}

std::string ControlCommands::errnoName(int err) {
  for (const auto& e : kErrnos)
    if (e.value == err) return e.name;
  return "";
}

// Names are tried before numbers. The whole text must be a number from 1 to 4095, the highest
// errno the Linux kernel returns: "5" gives 5, while "5x" leaves end at the 'x' and gives -1, as
// "4096" does for its size.
int ControlCommands::errnoValue(const std::string& text) {
  for (const auto& e : kErrnos)
    if (text == e.name) return e.value;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v <= 0 || v > 4095) return -1;
  return static_cast<int>(v);
}

std::string ControlCommands::describe(const DeviceModel& model, const Request& r, size_t index) {
  std::ostringstream os;
  os << index << " t=" << r.when << ' ' << toString(r.kind) << " file=" << r.file;
  switch (r.kind) {
    case RequestKind::Open:
      // std::hex stays in force on the stream, so without std::dec the result printed further down
      // would come out in hex too.
      os << " flags=0x" << std::hex << r.number << std::dec;
      break;
    case RequestKind::Ioctl: {
      // The longest text is "0x", 16 digits and the terminator, 19 characters, so 24 are enough
      // for a 64-bit number.
      char number[24];
      snprintf(number, sizeof number, "0x%08lx", r.number);
      os << " req=" << number;
      if (!r.bytes.empty()) os << " rec=" << ext::hexOf(r.bytes);
      break;
    }
    case RequestKind::Read:
    case RequestKind::Write:
      if (!r.bytes.empty()) os << " data=" << ext::hexOf(r.bytes);
      // A log entry may hold fewer bytes than the request moved; the dots and the full length tell
      // such an entry from a complete one.
      if (r.length > r.bytes.size()) os << "... len=" << r.length;
      break;
    case RequestKind::Close:
      break;
  }
  os << " -> " << r.result;
  // Only -1 carries an errno. One that is not in kErrnos is shown as its number.
  if (r.result == -1) {
    std::string name = errnoName(r.error);
    os << ' ' << (name.empty() ? std::to_string(r.error) : name);
  }
  std::string own = model.reading(r);
  if (!own.empty()) os << " | " << own;
  return os.str();
}

void ControlCommands::dump(std::ostream& out) {
  for (const std::string& path : board_.paths()) {
    DeviceModel& m = board_.model(path);
    out << "== " << path << '\n';
    const RequestLog& log = m.log();
    // Starts at the oldest request still in the log, so the first index shown can be above 0 once
    // older ones were dropped.
    for (uint64_t i = log.first(); i < log.next(); ++i) out << describe(m, log.at(i), i) << '\n';
  }
  out.flush();
}

void ControlCommands::clockCommand(const Words& w, Reply& reply) {
  const char* usage = "usage: clock [hold|run|advance <ms>]";
  if (w.size() > 3) throw Refused(usage);
  if (w.size() == 1) {
    // The value wraps at 32 bits, after about 49.7 days of milliseconds.
    const uint32_t ms = static_cast<uint32_t>(Mux::clock().monotonicMicroseconds() / 1000u);
    reply.lines.push_back(std::to_string(ms) + (board_.loopClock().held() ? " held" : " running"));
    return;
  }
  const std::string& what = w[1];
  // Three words are right for "advance" and for nothing else, so both "clock advance" and "clock
  // hold 5" are refused.
  if ((what == "advance") != (w.size() == 3)) throw Refused(usage);
  uint64_t ms = 0;
  if (what == "advance")
    ms = static_cast<uint64_t>(number(w[2], "ms", 1, 3600000));
  else if (what != "hold" && what != "run")
    throw Refused(usage);
  // The words are checked before this call because its first use installs the loop's clock for as
  // long as the board lives; a refused command must not do that.
  LoopClock& clock = board_.loopClock();
  if (what == "hold")
    clock.hold();
  else if (what == "run")
    clock.run();
  else
    clock.advanceMillis(ms);
}

ControlCommands::Reply ControlCommands::execute(const std::string& line) {
  Reply reply = start(line);
  if (reply.more)
    while (reply.more(reply.lines)) {
    }
  // The log has been read to its end by now; clearing the function keeps a caller from asking for
  // it again.
  reply.more = nullptr;
  return reply;
}

// The order of the checks matters: commands without a model path come first, as below them the
// second word is taken as a path. Nothing may be thrown past the try block, since the answer to a
// bad line is an error reply.
ControlCommands::Reply ControlCommands::start(const std::string& line) {
  Reply reply;
  try {
    Words w = split(line);
    if (w.empty()) throw Refused("empty command");
    const std::string& cmd = w[0];
    if (cmd == "help") {
      for (const char* h : kHelp) reply.lines.push_back(h);
      for (const std::string& path : board_.paths())
        for (const Command& c : board_.model(path).commands())
          if (std::find(reply.lines.begin(), reply.lines.end(), c.usage) == reply.lines.end())
            reply.lines.push_back(c.usage);
      return reply;
    }
    if (cmd == "models") {
      for (const std::string& path : board_.paths()) {
        DeviceModel& m = board_.model(path);
        size_t files = m.openFiles().size();
        reply.lines.push_back(path + " present=" + (m.present() ? "1" : "0") + " files=" + std::to_string(files) +
                              " requests=" + std::to_string(m.log().size()));
      }
      return reply;
    }

    if (cmd == "clock") {
      clockCommand(w, reply);
      return reply;
    }

    if (cmd.compare(0, 5, "file-") == 0 || cmd.compare(0, 8, "process-") == 0) {
      boardFileCommand(w, reply);
      return reply;
    }

    if (w.size() < 2) throw Refused("usage: " + cmd + " <path> ...");
    DeviceModel* found = board_.findModel(w[1]);
    if (!found) {
      // The path is wrong in either case, but a misspelt command is the more useful thing to
      // report: "no model at" appears only if the command is common or some model on the board has
      // it.
      bool known = common(cmd);
      for (const std::string& path : board_.paths())
        for (const Command& c : board_.model(path).commands()) known = known || c.name == cmd;
      throw Refused(known ? "no model at " + w[1] : "unknown command '" + cmd + "'");
    }
    DeviceModel& model = *found;

    if (cmd == "log") {
      if (w.size() > 3) throw Refused("usage: log <path> [<from>]");
      uint64_t from = w.size() == 3 ? static_cast<uint64_t>(number(w[2], "index", 0, 0x7FFFFFFFFFFFFFFFll)) : 0;
      // The requests logged when the command came, a piece at a time; a
      // request dropped from the log meanwhile is left out. A clear
      // ends the answer.
      const uint64_t end = model.log().next();
      DeviceModel* m = &model;
      const std::string path = w[1];
      Board* board = &board_;
      // This runs after start has returned, so it captures copies and pointers and no reference to
      // a local. mutable lets from keep its place between calls.
      reply.more = [board, path, m, from, end](std::vector<std::string>& lines) mutable {
        // The model may be gone by the time of a later piece, so the pointer is compared with what
        // the board has at the path before it is used.
        if (board->findModel(path) != m) return false;
        const RequestLog& log = m->log();
        // Numbering starts again at a clear, so a next number below end shows that the requests
        // still owed are gone.
        if (log.next() < end) return false;
        from = std::max(from, log.first());
        // With 600 requests to send, the calls add 256, 256 and 88 lines, and the third returns
        // false. A call that finds nothing left adds none and returns false as well.
        for (size_t n = 0; from < end && n < kPieceLines; ++from, ++n) lines.push_back(describe(*m, log.at(from), from));
        return from < end;
      };
    } else if (cmd == "clear") {
      need(w, 2, "clear <path>");
      model.clearRequests();
    } else if (cmd == "files") {
      need(w, 2, "files <path>");
      for (const auto& f : model.openFiles()) {
        std::ostringstream os;
        os << f.first << " flags=0x" << std::hex << f.second->flags << std::dec
           << " pending=" << f.second->pending.size();
        reply.lines.push_back(os.str());
      }
    } else if (cmd == "raise" || cmd == "raise-fields") {
      // Both forms end as bytes in the board's order in record and an optional file word; from
      // there on they are handled alike.
      std::vector<uint8_t> record;
      std::string fileWord;
      if (cmd == "raise") {
        if (w.size() != 3 && w.size() != 4) throw Refused("usage: raise <path> <hex> [<file>]");
        record = hexBytes(w[2]);
        if (record.empty()) throw Refused("empty record");
        if (w.size() == 4) fileWord = w[3];
      } else {
        size_t end = w.size();
        // In "raise-fields <path> 1 2 file 3" the last two words name the file and end drops from
        // 6 to 4, leaving the values 1 and 2. With no values before "file", end becomes 2 and
        // fieldRecord refuses the command.
        if (end >= 4 && w[end - 2] == "file") {
          fileWord = w[end - 1];
          end -= 2;
        }
        record = fieldRecord(model, w, 2, end);
      }
      // The conversion has to wait until here, as fieldRecord and the typed hex both give the
      // board's byte order.
      record = model.fromBoardOrder(std::move(record));
      if (!fileWord.empty()) {
        OpenFile* file = model.findFile(fileNumber(fileWord));
        if (!file) throw Refused("no open file " + fileWord);
        model.raise(*file, record);
        reply.lines.push_back("1");
      } else {
        reply.lines.push_back(std::to_string(model.raise(record)));
      }
    } else if (cmd == "fail") {
      if (w.size() < 4) throw Refused("usage: fail <path> open|ioctl|read|write|close|<request> <errno> [w<k>=<value>...]");
      int err = errnoArgument(w[3]);
      RequestKind kind;
      // A kind word aims at the next request of that kind, and need then refuses any w<k> words.
      // Anything else must be the number of an ioctl request.
      if (kindOf(w[2], kind)) {
        need(w, 4, "fail <path> open|ioctl|read|write|close <errno>");
        model.failNext(kind, err);
      } else {
        Aim aim;
        aim.anyNumber = false;
        aim.number = static_cast<unsigned long>(number(w[2], "request", 0, 0xFFFFFFFFll));
        // A number the model does not know is refused at once rather than left waiting for a
        // request.
        if (!model.knowsRequest(aim.number)) throw Refused(w[1] + " has no request " + w[2]);
        aim.value = err;
        aimWords(w, 4, aim);
        // The aim is handed over only when all its words have parsed, so a bad one leaves nothing
        // set in the model.
        model.aim(aim);
      }
    } else if (cmd == "return") {
      // The word count tells the forms apart: with three words the last is the value for the next
      // ioctl, with more the third is a request number and the fourth its value.
      if (w.size() == 3) {
        model.returnNext(static_cast<int>(number(w[2], "value", -0x80000000ll, 0x7FFFFFFF)));
      } else {
        if (w.size() < 4) throw Refused("usage: return <path> [<request>] <value> [w<k>=<value>...]");
        Aim aim;
        aim.anyNumber = false;
        aim.number = static_cast<unsigned long>(number(w[2], "request", 0, 0xFFFFFFFFll));
        if (!model.knowsRequest(aim.number)) throw Refused(w[1] + " has no request " + w[2]);
        // Makes value the result to return; in an aim from "fail" it is the errno.
        aim.fails = false;
        aim.value = static_cast<int>(number(w[3], "value", -0x80000000ll, 0x7FFFFFFF));
        aimWords(w, 4, aim);
        model.aim(aim);
      }
    } else if (cmd == "empty") {
      need(w, 3, "empty <path> <file>");
      if (!model.queueEmptyRead(fileNumber(w[2]))) throw Refused("no open file " + w[2]);
    } else if (cmd == "pollerr") {
      need(w, 4, "pollerr <path> <file> on|off");
      if (!model.setPollError(fileNumber(w[2]), flag(w[3]))) throw Refused("no open file " + w[2] + " to reach");
    } else if (cmd == "write-error") {
      need(w, 4, "write-error <path> <file> <errno>|off");
      // 0 is free to stand for "off" because errnoArgument refuses 0.
      const int err = w[3] == "off" ? 0 : errnoArgument(w[3]);
      if (!model.setWriteError(fileNumber(w[2]), err)) throw Refused("no open file " + w[2]);
    } else if (cmd == "hold") {
      if (w.size() != 3 && w.size() != 4) throw Refused("usage: hold <path> <file> [<ms>]");
      // Without a time, 0 is passed for a hold that lasts until "release"; the lower bound of 1
      // keeps a typed 0 from meaning the same.
      const uint32_t ms = w.size() == 4 ? static_cast<uint32_t>(number(w[3], "ms", 1, 3600000)) : 0;
      if (!model.holdWrites(fileNumber(w[2]), ms)) throw Refused("no open file " + w[2]);
    } else if (cmd == "release") {
      need(w, 3, "release <path> <file>");
      if (!model.releaseWrites(fileNumber(w[2]))) throw Refused("no open file " + w[2]);
    } else if (cmd == "pace") {
      need(w, 3, "pace <path> <octets per second>");
      if (!model.setPace(static_cast<uint32_t>(number(w[2], "rate", 0, 100000000))))
        throw Refused(w[1] + " has no paced channels");
    } else if (cmd == "set" || cmd == "get") {
      if (w.size() < 3) throw Refused("usage: " + cmd + " <path> <property> ...");
      // Copies the words after the property name, possibly none. The size check above keeps
      // begin() + 3 within the vector.
      Words args(w.begin() + 3, w.end());
      bool done = false;
      for (const Property& p : model.properties()) {
        if (w[2] != p.name) continue;
        if (cmd == "set") {
          // A property without a set function is read-only, and one without a get function cannot
          // be read. The number of values is checked before the call, so the functions can rely on
          // it.
          if (!p.set) throw Refused(w[2] + " is read-only");
          if (args.size() != p.setArgs) throw Refused(w[2] + " takes " + std::to_string(p.setArgs) + " value(s)");
          p.set(args);
        } else {
          if (!p.get) throw Refused(w[2] + " cannot be read");
          if (args.size() != p.getArgs) throw Refused(w[2] + " takes " + std::to_string(p.getArgs) + " argument(s)");
          reply.lines.push_back(p.get(args));
        }
        done = true;
        break;
      }
      if (!done) throw Refused("no property " + w[2] + " on " + w[1]);
    } else if (!common(cmd)) {
      // A command of the model's own, or why this model has none of that name.
      Words args(w.begin() + 2, w.end());
      bool done = false;
      for (const Command& c : model.commands()) {
        if (c.name != cmd) continue;
        if (args.size() != c.args) throw Refused("usage: " + c.usage);
        // The command's result replaces the reply's lines. Its arguments leave out the command and
        // the path, and their count has been checked.
        reply.lines = c.run(args);
        done = true;
        break;
      }
      if (!done) {
        // Looks for another model that has the command, so that the error can say what this one
        // lacks; the first match in path order supplies the words.
        for (const std::string& path : board_.paths())
          for (const Command& c : board_.model(path).commands())
            if (c.name == cmd) throw Refused(w[1] + " " + c.lacking);
        throw Refused("unknown command '" + cmd + "'");
      }
    } else {
      throw Refused("unknown command '" + cmd + "'");
    }
  } catch (const std::exception& e) {
    // Refused, or a model that would not take the value.
    reply.ok = false;
    reply.error = e.what();
    // An error can come after some data lines were added; they are dropped so that an error reply
    // carries only its reason.
    reply.lines.clear();
  }
  return reply;
}

}  // namespace Sim
