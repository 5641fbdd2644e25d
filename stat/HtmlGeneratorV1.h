// Stat::Html::GeneratorV1: fills an HTML page template with the values of a
// tree of statistics objects. The template is copied character by character
// to the output; a comment "<!--GEN.name-->" opens a section on the child
// object or list "name" of the current object (a list repeats the body once
// per element), "<!--GEN.end-->" closes it, and "%name%" is replaced by the
// value of the innermost object that knows it. A section nothing answers is
// skipped, a reference nothing answers is copied as written, and a marker or
// reference cut off by the end of the input is dropped.
//
// Lists re-read their body, so the input stream must be able to seek back.
#ifndef MOLVANE_STAT_HTMLGENERATORV1_H
#define MOLVANE_STAT_HTMLGENERATORV1_H

#include <istream>
#include <list>
#include <ostream>
#include <string>

#include "stat/StatObject.h"

namespace Stat {
namespace Html {

// Renders the template `in` over `root` to `out`; always true.
bool generateV1(Object& root, std::ostream& out, std::istream& in);

class GeneratorV1 {
 public:
  GeneratorV1(Object& root, std::ostream& out, std::istream& in);
  GeneratorV1(GeneratorV1 const&) = delete;
  GeneratorV1& operator=(GeneratorV1 const&) = delete;

  bool generate();

  // Sections open deeper than this are skipped, so a template cannot run
  // the generator out of stack.
  static constexpr unsigned maxDepth = 64;

 private:
  enum Kind { section = 0, value = 1, endOfInput = 2 };
  using InputState = void (GeneratorV1::*)(char);
  using OutputState = void (GeneratorV1::*)(char);

  bool generate_body();
  // Reads up to the next section marker or value reference.
  void parse();
  void sub_object(std::string const& name);
  void sub_object(Object& o);
  // Reads a section through its end marker, writing nothing.
  void ignore_object();
  void put_value();

  void pinput_initial(char c);
  void pinput_section_open(char c);
  void pinput_section_comment1(char c);
  void pinput_section_comment2(char c);
  void pinput_section_obj_begin1(char c);
  void pinput_section_obj_begin2(char c);
  void pinput_section_obj_begin3(char c);
  void pinput_section_obj_begin4(char c);
  void pinput_section_obj_name(char c);
  void pinput_section_obj_name_end1(char c);
  void pinput_section_obj_name_end2(char c);
  void pinput_section_body(char c);
  void pinput_value_open(char c);
  void pinput_value_body(char c);
  void pinput_delayed_initial(char c);
  // Not a marker after all: what was held back goes out, the rest of the tag
  // is copied.
  void not_a_marker();
  // Marker letters "GEN." in turn.
  void expect_marker_letter(char c, char letter, InputState next);

  void poutput_pass(char c);
  void poutput_capture(char c);

  void next_input(InputState s);
  void next_output(OutputState s);
  void next_state(InputState in, OutputState out);
  void on_change_output_state();

  void put(char c);
  void put(std::string const& s);

  std::ostream& out_;
  std::istream& in_;
  std::list<Object*> stack_;
  Object* current_;
  unsigned ignore_ = 0;
  InputState input_;
  OutputState output_;
  Kind kind_ = endOfInput;
  std::string name_;
  bool ready_ = false;
  std::string capture_;
};

}  // namespace Html
}  // namespace Stat

#endif
