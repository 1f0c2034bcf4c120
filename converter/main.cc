#include "console/zuvo.h"

int main() {
  zuvo::sintInic(0, "");
  zuvo::setWindowTitle("Falatexo");
  zuvo::sintWriteln("Falatexo");
  zuvo::sintFim();
  return 0;
}
