/*
 * Each failure writes its line and flushes it before std::terminate ends the process.
 */
#include "core/SmartPointer.h"

#include <exception>
#include <iostream>

void SmartPtrAssertion() {
  std::clog << "SMART POINTER ASSERTION!" << std::endl;
  std::terminate();
}

void SharedPtrAssertion() {
  std::clog << "SHARED POINTER ASSERTION!" << std::endl;
  std::terminate();
}
