// The kind name of a failure, for reports that say what failed.
#pragma once

#include <exception>
#include <string>

// A Falha's own kind, else the exception's type name.
std::string tipoDaFalha(const std::exception& e);
