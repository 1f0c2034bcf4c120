// Counts said before a noun: a voice reads digits in the masculine ("1
// tentativa" is heard "um tentativa"), so before a feminine noun a number
// whose gender shows is written in words.
// Threads: nothing here keeps state; any thread may call it.
#pragma once

#include <string>

namespace comum {

// `n` as it is written before a feminine noun: in words where Portuguese
// shows the gender ("uma", "duas", "vinte e uma", "duzentas", "mil e
// duzentas"), in digits where it does not ("3", "11", "100"), as any voice
// reads those right. From a million on (a masculine noun itself), digits.
std::string antesDeFeminino(long long n);

// "uma tentativa", "duas partes", "5 horas": the count and the feminine
// noun, singular for one.
std::string quantasDe(long long n, const std::string& singular, const std::string& plural);

}  // namespace comum
