#include "cmd/cmd.h"

int main() {
  cmd::Execute();
  return 0;
}
