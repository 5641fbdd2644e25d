// TimerPoolPlugin: an external source of deadlines. A hooked plugin is asked
// on every pass of the event loop how long the loop may wait for it.
#ifndef MOLVANE_CORE_TIMERPOOLPLUGIN_H
#define MOLVANE_CORE_TIMERPOOLPLUGIN_H

class TimerPoolPlugin {
 public:
  virtual ~TimerPoolPlugin();
  // Milliseconds until the source's next deadline; negative for none.
  virtual int timerPoll() = 0;

  void timerHook();
  void timerUnhook();
  bool is_hooked() const { return hooked_; }

 private:
  bool hooked_ = false;
};

#endif
