// Runs the text tests with the x87 unit rounding to 53 bits, as a debugger,
// valgrind or a library that sets the control word leaves it. It is set
// before any number is read or written, and every conversion must still be
// right.
#include <fpu_control.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  fpu_control_t word;
  _FPU_GETCW(word);
  word = static_cast<fpu_control_t>((word & ~_FPU_EXTENDED) | _FPU_DOUBLE);
  _FPU_SETCW(word);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
