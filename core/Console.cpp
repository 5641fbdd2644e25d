/*
 * Adjusts standard input through the terminal and ioctl interfaces; a failure is reported on
 * std::cerr and the program goes on. The current attributes are read first, so that only the
 * listed local flags change.
 */
#include "core/Console.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace Console {

void SwitchToBinaryMode() {
  termios t;
  if (tcgetattr(STDIN_FILENO, &t) != 0) {
    std::cerr << "can't obtain terminal attributes" << std::endl;
    return;
  }
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOPRT | ECHOCTL);
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &t) != 0) std::cerr << "can't set terminal attributes" << std::endl;
}

void SwitchToNonBlockMode() {
  int on = 1;
  if (ioctl(STDIN_FILENO, FIONBIO, &on) != 0) std::cerr << "can't switch terminal to blocked mode" << std::endl;
}

}  // namespace Console
