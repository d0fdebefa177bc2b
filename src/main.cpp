/*
 * Passes the command line to runMain and exits with its result.
 */
#include "driver.h"

int main(int argc, char** argv) {
  return qlt::runMain(argc, argv);
}
