// No voice at all, for a person whose screen reader reads the terminal:
// nothing is synthesised and no sound stream is ever opened.
#include "console/voz.h"

namespace _zuvo {

namespace {

class VozNenhuma : public Voz {
 public:
  bool fala(const std::string&, const Interrompe&) override { return true; }
  bool soletra(const std::string&, const Interrompe&) override { return true; }
  void clique() override {}
  void tique() override {}
};

}  // namespace

std::unique_ptr<Voz> criaVozNenhuma() { return std::make_unique<VozNenhuma>(); }

}  // namespace _zuvo
