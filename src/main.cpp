/*
 * Passes the command line to tw::run and returns its result.
 */
#include "app/startup.h"

int main(int argc, char** argv) {
  return tw::run(argc, argv);
}
