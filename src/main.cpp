#include "lib/startup.h"

int main() { return mivo::run(); }
