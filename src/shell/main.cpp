/*
 * Starts the program by handing its command line to the shell's run.
 */
#include "shell/app.h"

int main(int argc, char** argv) { kova::shell::run(argc, argv); }
