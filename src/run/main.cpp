#include "run/command_line.h"

int main(int argc, char** argv) { return kelvane::run::run_command_line(argc, argv); }
