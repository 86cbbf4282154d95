#include "lib/startup/run.h"

// The executable's entry: everything happens in run.
int main() {
  vantory::run();
}
