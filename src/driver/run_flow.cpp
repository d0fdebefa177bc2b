#include "driver/driver.h"
#include "report/report.h"

namespace qlt {

int runMain(int argc, char** argv) {
  writeBanner();
  parseCommandLine(argc, argv);
  inputStream = std::fopen(settings.fileName, "rb");
  if (inputStream == nullptr) fatal("Cannot open file", 1);
  return 0;
}

}  // namespace qlt
