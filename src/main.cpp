/*
 * Hands the command line to norva::run and exits with status 0 once that returns.
 */
#include "app/run.hpp"

int main(int argc, char** argv) {
  norva::run(argc, argv);
  return 0;
}
