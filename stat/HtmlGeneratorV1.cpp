/*
 * Renders the template by combining a character state machine with a recursive walk of the object
 * tree. parse() hands each character to the input state, which recognises markers, and then to the
 * output state, which writes it or holds it back; it returns at the next complete marker or
 * reference. generate_body() acts on the result: it recurses through sub_object() for a section,
 * calls put_value() for a reference and returns at an end marker. All levels read the same stream,
 * so a section, rendered or skipped, must be read through its end marker before the caller goes
 * on.
 */
#include "stat/HtmlGeneratorV1.h"

#include <memory>

namespace Stat {
namespace Html {

bool generateV1(Object& root, std::ostream& out, std::istream& in) {
  GeneratorV1 generator(root, out, in);
  return generator.generate();
}

GeneratorV1::GeneratorV1(Object& root, std::ostream& out, std::istream& in)
    : out_(out),
      in_(in),
      stack_{&root},
      current_(&root),
      input_(&GeneratorV1::pinput_initial),
      output_(&GeneratorV1::poutput_pass) {}

bool GeneratorV1::generate() {
  ignore_ = 0;
  return generate_body();
}

bool GeneratorV1::generate_body() {
  for (;;) {
    parse();
    if (kind_ == endOfInput) return true;
    if (kind_ == value) {
      put_value();
      continue;
    }
    if (name_ == "end") return true;
    std::unique_ptr<IteratorBase> it = current_->statistics_iterator(name_);
    if (!it) {
      sub_object(name_);
    } else if (!it->valid()) {
      // An empty list still has its body in the template, which has to be read past.
      ignore_object();
    } else {
      // The position just behind the opening marker, where the body starts again for each further
      // element. After the last pass the stream stands behind the end marker, ready for the text
      // that follows.
      std::istream::pos_type const body = in_.tellg();
      sub_object(it->current());
      // A stream that cannot tell its position renders the first element only.
      if (it->next() && body != std::istream::pos_type(-1)) {
        while (it->valid()) {
          // A body that ran to the end of the input leaves the stream failed, and seekg does
          // nothing on a failed stream.
          in_.clear();
          in_.seekg(body);
          sub_object(it->current());
          it->next();
        }
      }
    }
  }
}

void GeneratorV1::put_value() {
  // Searched from the innermost object out to the root, so an inner value hides an outer one of
  // the same name.
  for (auto o = stack_.rbegin(); o != stack_.rend(); ++o) {
    Value v = (*o)->statistics_value(name_);
    if (v) {
      put(v.text);
      return;
    }
  }
  // capture_ holds the reference with both its percent signs, for example "%name%".
  put(capture_);
}

void GeneratorV1::parse() {
  input_ = &GeneratorV1::pinput_initial;
  output_ = &GeneratorV1::poutput_pass;
  kind_ = endOfInput;
  name_.clear();
  capture_.clear();
  ready_ = false;
  char c;
  // The input state goes first because it may choose the output state for this very character: '<'
  // switches to capturing and is then itself captured.
  while (in_.get(c)) {
    (this->*input_)(c);
    (this->*output_)(c);
    if (ready_) return;
  }
  // A marker cut off by the end of the input has already set kind_: after "%abc" it is value, and
  // without this reset the caller would act on it.
  kind_ = endOfInput;
}

// The name may be a reference to name_ itself, so the lookup has to come before the nested parse()
// calls overwrite it.
void GeneratorV1::sub_object(std::string const& name) {
  if (Object* o = current_->statistics_object(name))
    sub_object(*o);
  else
    ignore_object();
}

void GeneratorV1::sub_object(Object& o) {
  // The root takes one place in stack_, so 64 nested sections are rendered and the 65th is
  // skipped. Skipping still consumes its body, which keeps the end markers paired.
  if (stack_.size() > maxDepth) {
    ignore_object();
    return;
  }
  stack_.push_back(&o);
  current_ = &o;
  generate_body();
  stack_.pop_back();
  current_ = stack_.back();
}

// Skipped sections nest: their end markers pair up, and nothing inside is
// written or looked up.
void GeneratorV1::ignore_object() {
  ++ignore_;
  // Counts the inner sections still open. With "a" opened inside the skipped body, open goes to 1,
  // the first end marker takes it back to 0, and the second ends the skipping.
  for (unsigned open = 0;;) {
    parse();
    if (kind_ == endOfInput) break;
    if (kind_ != section) continue;
    if (name_ != "end")
      ++open;
    else if (open-- == 0)
      break;
  }
  --ignore_;
}

void GeneratorV1::pinput_initial(char c) {
  if (c == '<')
    next_state(&GeneratorV1::pinput_section_open, &GeneratorV1::poutput_capture);
  else if (c == '%')
    next_state(&GeneratorV1::pinput_value_open, &GeneratorV1::poutput_capture);
}

// The current character is not in capture_ yet; parse() gives it to the pass state right after
// this. For "<p" the held "<" goes out here and the 'p' follows. Until a later '>' nothing is
// taken for a marker or a reference.
void GeneratorV1::not_a_marker() {
  put(capture_);
  next_state(&GeneratorV1::pinput_section_body, &GeneratorV1::poutput_pass);
}

void GeneratorV1::pinput_section_open(char c) {
  if (c == '!')
    next_input(&GeneratorV1::pinput_section_comment1);
  else
    not_a_marker();
}

void GeneratorV1::pinput_section_comment1(char c) {
  if (c == '-')
    next_input(&GeneratorV1::pinput_section_comment2);
  else
    not_a_marker();
}

void GeneratorV1::pinput_section_comment2(char c) {
  if (c == '-') {
    name_.clear();
    kind_ = section;
    next_input(&GeneratorV1::pinput_section_obj_begin1);
  } else {
    not_a_marker();
  }
}

void GeneratorV1::expect_marker_letter(char c, char letter, InputState next) {
  if (c == letter)
    next_input(next);
  else
    not_a_marker();
}

void GeneratorV1::pinput_section_obj_begin1(char c) {
  expect_marker_letter(c, 'G', &GeneratorV1::pinput_section_obj_begin2);
}

void GeneratorV1::pinput_section_obj_begin2(char c) {
  expect_marker_letter(c, 'E', &GeneratorV1::pinput_section_obj_begin3);
}

void GeneratorV1::pinput_section_obj_begin3(char c) {
  expect_marker_letter(c, 'N', &GeneratorV1::pinput_section_obj_begin4);
}

void GeneratorV1::pinput_section_obj_begin4(char c) {
  expect_marker_letter(c, '.', &GeneratorV1::pinput_section_obj_name);
}

void GeneratorV1::pinput_section_obj_name(char c) {
  if (c == '-')
    next_input(&GeneratorV1::pinput_section_obj_name_end1);
  else
    name_ += c;
}

void GeneratorV1::pinput_section_obj_name_end1(char c) {
  if (c == '-') {
    next_input(&GeneratorV1::pinput_section_obj_name_end2);
  } else {
    // A single hyphen belongs to the name: in "a-b" it is put back together with the 'b' that
    // followed it.
    name_ += '-';
    name_ += c;
    next_input(&GeneratorV1::pinput_section_obj_name);
  }
}

// Whatever stands between the closing hyphens and '>' is dropped.
void GeneratorV1::pinput_section_obj_name_end2(char c) {
  if (c == '>') {
    ready_ = true;
    next_input(&GeneratorV1::pinput_delayed_initial);
  }
}

void GeneratorV1::pinput_section_body(char c) {
  if (c == '>') next_input(&GeneratorV1::pinput_initial);
}

void GeneratorV1::pinput_value_open(char c) {
  if (c == '%') {
    // "%%": the first goes out here, the pass state writes the second.
    put('%');
    next_state(&GeneratorV1::pinput_initial, &GeneratorV1::poutput_pass);
  } else {
    name_.assign(1, c);
    kind_ = value;
    next_input(&GeneratorV1::pinput_value_body);
  }
}

void GeneratorV1::pinput_value_body(char c) {
  if (c == '%') {
    ready_ = true;
    next_input(&GeneratorV1::pinput_delayed_initial);
  } else {
    name_ += c;
  }
}

void GeneratorV1::pinput_delayed_initial(char c) {
  next_state(&GeneratorV1::pinput_initial, &GeneratorV1::poutput_pass);
  pinput_initial(c);
}

void GeneratorV1::poutput_pass(char c) { put(c); }

void GeneratorV1::poutput_capture(char c) { capture_ += c; }

void GeneratorV1::next_input(InputState s) {
  if (s == input_) return;
  input_ = s;
}

void GeneratorV1::next_output(OutputState s) {
  if (s == output_) return;
  output_ = s;
  on_change_output_state();
}

void GeneratorV1::next_state(InputState in, OutputState out) {
  next_input(in);
  next_output(out);
}

void GeneratorV1::on_change_output_state() {
  // Cleared on entering the capture state, not on leaving it, because put_value() may still need
  // the text after parse() has returned.
  if (output_ == &GeneratorV1::poutput_capture) capture_.clear();
}

void GeneratorV1::put(char c) {
  if (ignore_ == 0) out_.put(c);
}

void GeneratorV1::put(std::string const& s) {
  if (ignore_ == 0) out_ << s;
}

}  // namespace Html
}  // namespace Stat
