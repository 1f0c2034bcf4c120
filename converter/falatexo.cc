#include "converter/falatexo.h"
