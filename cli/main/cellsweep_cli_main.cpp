#include "cli/console_platform.h"
#include "cli/run_cli.h"
#include "text/encoding.h"

int main(int argc, char** argv) {
  // The console's texts are UTF-8 everywhere; on Windows it reaches the
  // system through the wide calls, so that no name is lost to a code page.
  UseUtf8Texts();
  return RunCli(ConsoleArguments(argc, argv));
}
