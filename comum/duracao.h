// A length of time as a listener needs it, in Brazilian Portuguese.
#pragma once

#include <string>

namespace comum {

// Hours in words where the gender shows ("uma hora", "duas horas", then
// "3 horas"; see antesDeFeminino), minutes and seconds in digits, each singular or plural, the
// parts that are not zero joined with commas and a final "e":
// 3725 gives "uma hora, 2 minutos e 5 segundos", 5700 "uma hora e 35
// minutos", 60 "1 minuto"; 0 gives "0 segundos". Negative counts as 0.
std::string porExtenso(long long segundos);

}  // namespace comum
