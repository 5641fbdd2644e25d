/*
 * Keeps multiplexer registration and hooked_ in step, so repeated calls do nothing and destruction
 * unhooks.
 */
#include "core/TimerPoolPlugin.h"

#include "core/Multiplexer.h"

TimerPoolPlugin::~TimerPoolPlugin() { timerUnhook(); }

void TimerPoolPlugin::timerHook() {
  if (hooked_) return;
  multiplexer.hook(this);
  hooked_ = true;
}

void TimerPoolPlugin::timerUnhook() {
  if (!hooked_) return;
  multiplexer.unhook(this);
  hooked_ = false;
}
