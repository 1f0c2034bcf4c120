// How the speech settings map onto speech-dispatcher's scales.
#pragma once

namespace _zuvo {

// Words per minute (80..500) onto speech-dispatcher's rate (-100..+100):
// 175, espeak-ng's normal rate, is 0; 80 is -100 and 500 is +100, linear on
// each side.
int velocidadeSpeechDispatcher(int palavrasPorMinuto);

// The inverse: speech-dispatcher's rate back onto words per minute.
double palavrasPorMinutoSpeechDispatcher(int taxa);

// 0..100 onto -100..+100.
int volumeSpeechDispatcher(int volume);

}  // namespace _zuvo
